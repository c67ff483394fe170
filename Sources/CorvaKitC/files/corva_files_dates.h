// corva_files_dates: what a folder holds, and when its contents last changed. The folder sum walks
// a folder a few levels deep within an entry budget, counting folders, files, pictures and videos
// and keeping the newest modification time; the date cache keeps the newest time per folder and
// stamp for the whole process; a date job per file browser walks folders on a background thread
// and hands the answers back under its lock. Also the small name tests the thumbnails use and the
// search for a folder's cover picture. Hidden means a dot name here: no other flag marks it.
#pragma once

#include <cstdint>

// What a folder walk found.
struct CorvaFolderSum {
  int32_t images;   // files with a readable picture extension
  int32_t videos;   // other files with a video extension
  int32_t files;    // entries that are not folders (those two included)
  int32_t folders;  // folders, and symbolic links to folders
  uint64_t newest;  // newest modification time, 100 ns ticks since 1601-01-01 UTC; 0 for none
  bool complete;    // false when the entry budget ran out
};

// Fills out (zeroed first, complete set) from the folder's entries, `depth` levels down (below 2
// counts as 1) and at most `budget` entries (0 or less: 1500). Dot names are never counted and
// symbolic links never followed. An empty or null path leaves the zero result.
void corva_thumbs_folder_sum(const char* path, int depth, int budget, CorvaFolderSum* out);
// The extension (after the last "." that follows the last "/") is a video's, ignoring case.
bool corva_thumbs_is_video(const char* path);
// A readable picture or a video.
bool corva_thumbs_can(const char* path);
// The folder's cover picture: a picture named after the folder inside it, then beside it, else
// its first picture by name (ignoring case), else its first video. False when there is none or
// size is below 2; the full path goes to out.
bool corva_thumbs_cover_find(const char* folder, char* out, int size);

// --- the process's date cache ---------------------------------------------------------------

struct CorvaFilesDateStats {
  int64_t walks;        // folder walks made
  int64_t main_walks;   // of those, on the main thread
  int64_t served;       // folders served from the cache without a walk
  int64_t threads;      // date threads alive
  int64_t entries;      // filled cache entries
};

void corva_files_date_stats(CorvaFilesDateStats* out);
// Empties the cache.
void corva_files_date_forget();
// How long a cached time is fresh, in milliseconds; a negative value sets 3000.
void corva_files_date_set_fresh(double ms);
// The cached newest time (ms since 1970) for the folder at that modification stamp: true with
// *newest when there is one (it counts as used), *fresh when it was computed within the window.
bool corva_files_date_lookup(const char* path, int64_t stamp_s, int64_t stamp_ns, double* newest, bool* fresh);
// Counts one folder answered from the cache (the listing decided it).
void corva_files_date_count_served();

// --- a browser's date job -------------------------------------------------------------------

struct CorvaFilesDateJob;

// One folder to date: its path, modification stamp and own date (ms since 1970).
struct CorvaFilesDateAsk {
  const char* path;
  int64_t stamp_s, stamp_ns;
  double own_date;
};

// One answer: the folder's path (owned by the answer array), its newest time inside (ms since
// 1970, 0 for none), the order it was answered in.
struct CorvaFilesDateAnswer {
  char* path;
  int64_t stamp_s, stamp_ns;
  double own_date;
  double newest;
  uint64_t sequence;
};

// A job with no thread yet; null when out of memory.
CorvaFilesDateJob* corva_files_date_job_new();
// Queues the folders in the order given (the last one is answered first) and starts the date
// thread when none runs. How many were queued: 0 when the copies could not be made or no thread
// could be started (then nothing stays queued).
int corva_files_date_job_queue(CorvaFilesDateJob* job, const CorvaFilesDateAsk* asks, int n);
// Empties the queue and the answers; how many that took away (queued plus answered plus dropped).
int corva_files_date_job_clear(CorvaFilesDateJob* job);
// Takes every answer so far (the caller frees them with corva_files_date_answers_free) and the
// count of answers that could not be kept; how many answers were taken.
int corva_files_date_job_take(CorvaFilesDateJob* job, CorvaFilesDateAnswer** out, int* dropped);
void corva_files_date_answers_free(CorvaFilesDateAnswer* answers, int n);
// The owner lets go: stop set, queue emptied, its reference dropped. A running thread finishes the
// walk in hand and frees the job when it lets go too.
void corva_files_date_job_release(CorvaFilesDateJob* job);
