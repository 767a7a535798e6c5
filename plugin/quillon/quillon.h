#pragma once

// The native plugin library's C interface: a static file server on the
// loopback address, parallel unzip, and its log output. Every callback may
// be called on any of the library's own threads.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILLON_EXPORT __attribute__((visibility("default")))
#else
#define QUILLON_EXPORT
#endif

// Receives the answer to one start, exactly once per start: the server's base
// address "http://127.0.0.1:PORT" (no "/" at the end) when it serves, or
// "error: " and the reason when it cannot (never starting "http://"; the
// reason also goes to the bound log).
typedef void (*quillon_server_result)(const char* domain);
// Receives each log line of the library.
typedef void (*quillon_log_function)(const char* line);

typedef void (*quillon_unzip_progress)(int32_t taskid, int32_t progress);
typedef void (*quillon_unzip_success)(int32_t taskid);
typedef void (*quillon_unzip_error)(int32_t taskid, int32_t error);

// Error codes of un_zip.
enum {
  QUILLON_UNZIP_OPEN_FAILED = 1,         // the archive cannot be opened or read
  QUILLON_UNZIP_NOT_A_ZIP = 2,           // no readable central directory
  QUILLON_UNZIP_UNSAFE_ENTRY = 3,        // a name leaving the target, or a link
  QUILLON_UNZIP_WRITE_FAILED = 4,        // a file or directory cannot be written
  QUILLON_UNZIP_UNSUPPORTED_METHOD = 5,  // neither stored nor deflated, or encrypted
  QUILLON_UNZIP_CRC_MISMATCH = 6,        // data does not match its checksum or size
  QUILLON_UNZIP_DISK_FULL = 7,           // no space left for the extracted data
};

// Serves the files under `path` (a directory, "/" at the end) over HTTP on
// 127.0.0.1 at a port the system picks; a running server is stopped first.
// A start that fails (root missing, not a directory or unreadable, no socket,
// bind or listen, no thread) is answered on the caller's thread before this
// returns; a start that serves is answered on a thread of the library, before
// the next start_web_server or stop_web_server returns. So the answers come in
// the order of the starts. `result` may itself start or stop a server.
QUILLON_EXPORT void start_web_server(const char* path, quillon_server_result result);
// After it returns, the address of the last start no longer answers, and that
// start has had its answer (unless this is called from inside that answer).
QUILLON_EXPORT void stop_web_server(void);

// Every later log line of the library goes to `log` (null: dropped).
QUILLON_EXPORT void quillon_bind_log(quillon_log_function log);

// Extracts the archive at `filePath` into `targetPath` on the library's
// threads: any number of progress reports (monotonic whole percentages),
// then exactly one success or error.
QUILLON_EXPORT void un_zip(int32_t taskid, const char* filePath, const char* targetPath,
                           quillon_unzip_progress progress, quillon_unzip_success success,
                           quillon_unzip_error error);

#ifdef __cplusplus
}
#endif
