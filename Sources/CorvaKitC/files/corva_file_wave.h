// corva_file_wave: waveform overviews (200 peak bins) and lengths of audio files for the file
// browser. One background peak scan runs at a time; finished overviews are kept in 48 entries
// written round-robin, each tied to the file's identity (device, inode, size, modification time),
// so a file that changed on disk is scanned again. Main thread only; each browser owns one.
#pragma once

constexpr int kCorvaFileWaveBins = 200;
constexpr int kCorvaFileWaveEntries = 48;

struct CorvaFileWave;

CorvaFileWave* corva_file_wave_create();
// Ends the scan under way and frees the cache; null does nothing.
void corva_file_wave_destroy(CorvaFileWave* cache);
// Asks for a file's overview; the same unchanged file again changes nothing, another file (or
// null or "", which only cancels) ends the scan under way first.
void corva_file_wave_request(CorvaFileWave* cache, const char* path);
// 1 with the overview and length when the file's scan is done, -1 when it failed, 0 otherwise
// (while its scan runs, with the bins known so far and the fraction read). Outputs may be null;
// bins hold 200 floats and are zeroed first.
int corva_file_wave_poll(CorvaFileWave* cache, const char* path, float* bins, float* progress, double* length);
// The poll without the progress.
int corva_file_wave_get(CorvaFileWave* cache, const char* path, float* bins, double* length);
