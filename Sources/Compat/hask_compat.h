// hask_compat: the Win32-style platform layer the recorder core is written against, on POSIX.
// Threads, events, waits and handles; processes, pipes and the desktop shell; files, folders,
// the environment and system queries. Any thread may call it; only QueryPerformanceCounter is
// allowed on the audio thread. Handles are HaskHandle records owned by whoever holds the handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <dirent.h>

#include <string>

// ---------------------------------------------------------------------------------------------
// Win32 types and constants (published values)
// ---------------------------------------------------------------------------------------------

typedef int BOOL;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef unsigned char BYTE;
typedef char CHAR;
typedef wchar_t WCHAR;  // 32-bit code points on this platform
typedef void* HANDLE;
typedef void* HWND;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* LPVOID;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_FILE_EXISTS 80u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_ENVVAR_NOT_FOUND 203u

#define FILE_ATTRIBUTE_READONLY 0x1u
#define FILE_ATTRIBUTE_HIDDEN 0x2u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_ATTRIBUTE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u

#define HANDLE_FLAG_INHERIT 0x1u
#define STARTF_USESTDHANDLES 0x100u
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define CREATE_NO_WINDOW 0x08000000u

#define CP_UTF8 65001u

#define CSIDL_PERSONAL 5
#define CSIDL_MYMUSIC 13
#define CSIDL_APPDATA 26
#define CSIDL_LOCAL_APPDATA 28
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

#define MB_OK 0x0u
#define MB_YESNO 0x4u
#define MB_ICONERROR 0x10u
#define MB_ICONWARNING 0x30u
#define IDOK 1
#define IDYES 6
#define IDNO 7

#define MAX_PATH 1024

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES;

typedef struct _STARTUPINFOA {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA;

typedef struct _STARTUPINFOW {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[1024];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX;

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID param);

// A once-control is the platform's one-time-initialisation object.
typedef pthread_once_t INIT_ONCE;
#define INIT_ONCE_STATIC_INIT PTHREAD_ONCE_INIT
typedef BOOL (*PINIT_ONCE_FN)(INIT_ONCE* once, LPVOID param, LPVOID* context);

// ---------------------------------------------------------------------------------------------
// The handle object
// ---------------------------------------------------------------------------------------------

enum HaskHandleKind : uint32_t {
  HASK_H_THREAD = 1,
  HASK_H_EVENT = 2,
  HASK_H_PROCESS = 3,
  HASK_H_FILE = 4,  // a file or one end of a pipe
  HASK_H_FIND = 5,  // a directory scan
  HASK_H_STD = 6,   // a standard stream
};

struct HaskHandle {
  uint32_t kind;
  pthread_t thread;
  LPTHREAD_START_ROUTINE start;
  void* param;
  uint32_t exit_code;
  uint8_t done;
  pthread_mutex_t lock;
  pthread_cond_t cond;
  uint8_t signalled;
  uint8_t manual_reset;
  int32_t pid;
  uint8_t exited;
  int32_t fd;
  uint8_t inherit;
  DIR* dir;
  char directory[1024];
  char pattern[256];
  char path[1024];
  uint8_t closed;  // kind 1: the handle was closed while the routine ran; the thread frees the record
};

// ---------------------------------------------------------------------------------------------
// Threads, events, waits, clocks, one-time initialisation, text conversion
// ---------------------------------------------------------------------------------------------

DWORD GetLastError(void);
void SetLastError(DWORD code);

HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, size_t stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID param, DWORD flags, DWORD* out_thread_id);
HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, DWORD* out_code);
BOOL CloseHandle(HANDLE handle);

BOOL QueryPerformanceCounter(LARGE_INTEGER* out_count);  // the one call allowed on the audio thread
BOOL QueryPerformanceFrequency(LARGE_INTEGER* out_frequency);
ULONGLONG GetTickCount64(void);
void GetSystemTimeAsFileTime(FILETIME* out_time);
void Sleep(DWORD milliseconds);

BOOL InitOnceExecuteOnce(INIT_ONCE* once, PINIT_ONCE_FN fn, LPVOID param, LPVOID* context);

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int capacity);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int count, LPSTR out, int capacity,
                        LPCSTR default_char, BOOL* used_default);
FILE* hask_wfopen(const wchar_t* path, const wchar_t* mode);
void w2u(const wchar_t* text, char* out, int capacity);

// ---------------------------------------------------------------------------------------------
// Processes, pipes and the shell
// ---------------------------------------------------------------------------------------------

BOOL CreatePipe(HANDLE* out_read, HANDLE* out_write, SECURITY_ATTRIBUTES* attributes, DWORD size);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, DWORD* out_count, LPVOID overlapped);
BOOL WriteFile(HANDLE handle, const void* data, DWORD size, DWORD* out_count, LPVOID overlapped);
HANDLE GetStdHandle(DWORD id);
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, DWORD* out_read, DWORD* out_available,
                   DWORD* out_left);
BOOL CreateProcessA(LPCSTR application, LPSTR command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* out_info);
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, SECURITY_ATTRIBUTES* process_attributes,
                    SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR folder, STARTUPINFOW* startup, PROCESS_INFORMATION* out_info);
BOOL GetExitCodeProcess(HANDLE process, DWORD* out_code);
BOOL TerminateProcess(HANDLE process, UINT code);
DWORD SearchPathA(LPCSTR path, LPCSTR file, LPCSTR extension, DWORD size, LPSTR buffer, LPSTR* out_file_part);
HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, int show);

// Starts a child from an argument vector (argv[0] is the program; null-terminated list), with the
// standard handles of `startup` as CreateProcessA takes them. The program is mapped and searched
// like CreateProcessA's; no shell and no re-splitting. The child is one the caller waits for: it is
// killed when the thread that started it ends (with the process, a kill included), so start
// programs meant to outlive us with corva_spawn_detached. 1, or 0 with last error 2.
BOOL hask_spawn(const char* const* argv, LPCSTR folder, STARTUPINFOA* startup, PROCESS_INFORMATION* out_info);
// Splits a Windows-style command line into arguments. Writes the argument texts one after the
// other (each NUL-terminated) into `buffer` and pointers to them into `argv` (null-terminated).
// Returns the argument count, 0 for none, -1 when the buffer or the pointer array is too small.
int hask_split_command_line(const char* line, char* buffer, size_t capacity, char** argv, int max_args);
// Maps a Windows program name ("python.exe" -> "python3", ...) and finds it: an absolute path is
// kept when executable; a bare name is looked for in /opt/homebrew/bin, /usr/local/bin, then each
// folder of PATH. Never a name relative to the current folder. 1 with the path, 0 when not found.
BOOL hask_find_program(const char* program, char* out, size_t capacity);

// ---------------------------------------------------------------------------------------------
// Files, folders, environment and system
// ---------------------------------------------------------------------------------------------

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
BOOL GetComputerNameA(LPSTR buffer, DWORD* inout_size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* out_file_part);
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
BOOL GetDiskFreeSpaceExA(LPCSTR path, ULONGLONG* out_free_to_caller, ULONGLONG* out_total,
                         ULONGLONG* out_total_free);
LONG SHGetFolderPathA(HWND window, int folder, HANDLE token, DWORD flags, LPSTR buffer);
int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type);
void hask_compat_init(void);

DWORD GetFileAttributesA(LPCSTR path);
BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID out_data);
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes);
BOOL RemoveDirectoryA(LPCSTR path);
BOOL DeleteFileA(LPCSTR path);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* out_data);
BOOL FindNextFileA(HANDLE scan, WIN32_FIND_DATAA* out_data);
BOOL FindClose(HANDLE scan);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);
BOOL GetFileTime(HANDLE file, FILETIME* out_creation, FILETIME* out_access, FILETIME* out_write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* out_size);
BOOL FlushFileBuffers(HANDLE file);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID out_data);
BOOL DeleteFileW(LPCWSTR path);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE template_file);

// Replaces the file at path whole: the bytes go to "<path>.<thread>.tmp" beside it (never through
// a link), are flushed to disk when sync is set, and the temporary file is renamed over path, so a
// reader never sees half a file and two threads never share a temporary name. An existing file's
// permission bits are kept. The temporary file is removed when anything fails. True when path now
// holds the bytes.
bool hask_replace_file(const char* path, const void* data, size_t size, bool sync);

// Opens a file for reading without waiting on a pipe or device named like it, and keeps it only
// when it is a regular file; the descriptor then reads blocking (a slow disk is not a failure).
// -1 otherwise: errno is open's, or EINVAL for a node that is no regular file. When st is given
// it holds what fstat said whenever the open itself worked, so the caller can say what stood there.
// The kit's corva_open_regular under the core's name, so both layers keep one rule.
struct stat;
int hask_open_regular(const char* path, struct stat* st);
// Makes an absolute folder path with every missing parent, each new one with the given mode.
// True when the path is a folder afterwards.
bool hask_make_folders(const char* path, unsigned mode);
// The same as a stdio stream ("rb"), or null.
FILE* hask_fopen_regular(const char* path);

// Reads at most max_bytes from the start of a regular file into out (a pipe or device named like
// the file never blocks the caller: it is opened non-blocking and refused). False, with out empty,
// when the file can't be opened or is not a regular file. The kit's corva_read_head.
bool hask_read_head(const char* path, size_t max_bytes, std::string* out);

// FILETIME conversions shared by the file functions and their tests.
ULONGLONG hask_filetime_from_unix(int64_t seconds, int64_t nanoseconds);
void hask_filetime_to_unix(ULONGLONG filetime, int64_t* out_seconds, int64_t* out_nanoseconds);

// The folder of the shipped resources: <prefix>/share/hask beside the installed program, else the
// source tree's Resources folder when run from the build tree; "." when neither exists.
DWORD hask_resource_dir(char* out, DWORD size);
