#include "unzip_extract.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>

#include "unzip_central_directory.h"

namespace quillon::unzip {
namespace {

// Entries up to this size are inflated in one libdeflate call (fastest); bigger ones stream
// through zlib so that a worker never holds a large entry's input and output at once.
constexpr uint64_t kWholeEntryLimit = uint64_t{16} << 20;
constexpr size_t kChunk = size_t{256} << 10;

int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoCode(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Where inflated bytes go: the file, the running checksum and the task's progress.
struct Sink {
  Task& task;
  int fd;
  uint32_t crc = 0;
  uint64_t written = 0;

  int Put(const uint8_t* data, size_t size, uint64_t limit) {
    if (task.Failed()) return -1;
    if (written + size > limit) return QUILLON_UNZIP_CRC_MISMATCH;
    if (int code = WriteAll(fd, data, size)) return code;
    crc = libdeflate_crc32(crc, data, size);
    written += size;
    task.AddDone(size);
    return 0;
  }
};

struct ZipFileCloser {
  Task* task;
  void operator()(zip_file_t* file) const {
    std::lock_guard lock(task->archive_mutex);
    zip_fclose(file);
  }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The raw bytes of one entry: either pread at a confirmed offset, or libzip under the lock.
struct RawSource {
  Task& task;
  zip_file_t* file = nullptr;  // set: read through libzip
  uint64_t position = 0;       // otherwise: the next offset in the archive file
  uint64_t end = 0;

  // Reads exactly `size` raw bytes; a short read means the data ends before its declared size.
  int Read(uint8_t* out, size_t size) {
    if (file) {
      std::lock_guard lock(task.archive_mutex);
      while (size > 0) {
        zip_int64_t n = zip_fread(file, out, size);
        if (n < 0) return QUILLON_UNZIP_OPEN_FAILED;
        if (n == 0) return QUILLON_UNZIP_CRC_MISMATCH;
        out += n;
        size -= static_cast<size_t>(n);
      }
      return 0;
    }
    if (size > end - position) return QUILLON_UNZIP_CRC_MISMATCH;
    while (size > 0) {
      ssize_t n = pread(task.archive_fd.get(), out, size, static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return QUILLON_UNZIP_OPEN_FAILED;
      }
      if (n == 0) return QUILLON_UNZIP_CRC_MISMATCH;
      out += n;
      size -= static_cast<size_t>(n);
      position += static_cast<uint64_t>(n);
    }
    return 0;
  }
};

// Per-thread buffers reused across entries; big ones are given back so idle threads hold little.
struct Scratch {
  std::vector<uint8_t> input, output;
  void Trim() {
    constexpr size_t kKeep = size_t{1} << 20;
    if (input.capacity() > kKeep) input = {};
    if (output.capacity() > kKeep) output = {};
  }
};

Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

int InflateWhole(const Entry& entry, RawSource& source, Sink& sink) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return QUILLON_UNZIP_WRITE_FAILED;
  Scratch& scratch = ThreadScratch();
  std::vector<uint8_t>& input = scratch.input;
  std::vector<uint8_t>& output = scratch.output;
  input.resize(entry.compressed_size);
  if (int code = source.Read(input.data(), input.size())) return code;
  output.resize(entry.size);
  size_t actual = 0;
  // The declared size bounds the output: a stream that wants more is refused, not grown into.
  auto result = libdeflate_deflate_decompress(decompressor.get(), input.data(), input.size(),
                                              output.data(), output.size(), &actual);
  if (result != LIBDEFLATE_SUCCESS || actual != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  for (size_t at = 0; at < output.size(); at += kChunk) {
    size_t n = std::min(kChunk, output.size() - at);
    if (int code = sink.Put(output.data() + at, n, entry.size)) return code;
  }
  return 0;
}

int InflateStream(const Entry& entry, RawSource& source, Sink& sink) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return QUILLON_UNZIP_WRITE_FAILED;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::vector<uint8_t> input(kChunk), output(kChunk);
  uint64_t remaining = entry.compressed_size;
  bool ended = false;
  while (!ended) {
    if (stream.avail_in == 0) {
      if (remaining == 0) return QUILLON_UNZIP_CRC_MISMATCH;
      size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, remaining));
      if (int code = source.Read(input.data(), n)) return code;
      remaining -= n;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return QUILLON_UNZIP_CRC_MISMATCH;
    ended = rc == Z_STREAM_END;
    if (int code = sink.Put(output.data(), output.size() - stream.avail_out, entry.size)) {
      return code;
    }
  }
  return sink.written == entry.size ? 0 : QUILLON_UNZIP_CRC_MISMATCH;
}

int CopyStored(const Entry& entry, RawSource& source, Sink& sink) {
  if (entry.compressed_size != entry.size) return QUILLON_UNZIP_CRC_MISMATCH;
  std::vector<uint8_t>& buffer = ThreadScratch().input;
  buffer.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size)));
  for (uint64_t left = entry.size; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
    if (int code = source.Read(buffer.data(), n)) return code;
    if (int code = sink.Put(buffer.data(), n, entry.size)) return code;
    left -= n;
  }
  return 0;
}

// Fills the file from its entry's raw data: stored, inflated at once, or streamed.
int Unpack(Task& task, const Entry& entry, Sink& sink) {
  ZipFile file(nullptr, ZipFileCloser{&task});
  RawSource source{task};
  std::optional<uint64_t> start;
  if (entry.local_offset != kNoOffset) {
    start = FindEntryData(task.archive_fd.get(), task.archive_size, entry.local_offset,
                          entry.raw_name, entry.compressed_size);
  }
  if (start) {
    source.position = *start;
    source.end = *start + entry.compressed_size;
  } else {
    std::lock_guard lock(task.archive_mutex);
    file.reset(zip_fopen_index(task.archive, entry.index, ZIP_FL_COMPRESSED));
    if (!file) return QUILLON_UNZIP_OPEN_FAILED;
    source.file = file.get();
  }
  int code;
  if (!entry.deflated) {
    code = CopyStored(entry, source, sink);
  } else if (entry.size <= kWholeEntryLimit && entry.compressed_size <= kWholeEntryLimit) {
    code = InflateWhole(entry, source, sink);
  } else {
    code = InflateStream(entry, source, sink);
  }
  ThreadScratch().Trim();
  return code;
}

// Creates the entry's file; never writes through anything already in its place. The common case
// (nothing there) costs one openat; otherwise the old entry is unlinked, so an old symlink or
// hard link is replaced, never written through, and O_EXCL makes sure nothing appeared between.
Fd CreateLeaf(int parent, const char* leaf) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(openat(parent, leaf, kFlags, 0644));
  if (!fd.valid() && errno == EEXIST) {
    unlinkat(parent, leaf, 0);
    fd = Fd(openat(parent, leaf, kFlags, 0644));
  }
  return fd;
}

}  // namespace

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int OpenDirs(int root, const std::vector<std::string_view>& segments, size_t count, bool create,
             Fd& out) {
  Fd current(dup(root));
  if (!current.valid()) return ErrnoCode(errno);
  for (size_t i = 0; i < count; ++i) {
    std::string segment(segments[i]);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(openat(current.get(), segment.c_str(), kFlags));
    if (!next.valid() && errno == ENOENT && create) {
      if (mkdirat(current.get(), segment.c_str(), 0755) != 0 && errno != EEXIST) {
        return ErrnoCode(errno);
      }
      next = Fd(openat(current.get(), segment.c_str(), kFlags));
    }
    if (!next.valid()) {
      int code = ErrnoCode(errno);
      struct stat st {};
      if (fstatat(current.get(), segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        code = QUILLON_UNZIP_UNSAFE_ENTRY;
      }
      return code;
    }
    current = std::move(next);
  }
  out = std::move(current);
  return 0;
}

int ExtractFile(Task& task, const Entry& entry) {
  int parent = entry.parent_fd;
  Fd own_parent;
  std::string leaf;
  if (parent >= 0) {
    size_t slash = entry.path.rfind('/');
    leaf = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
  } else {
    auto segments = Segments(entry.path);
    if (int code =
            OpenDirs(task.target_fd.get(), segments, segments.size() - 1, false, own_parent)) {
      return code;
    }
    parent = own_parent.get();
    leaf = std::string(segments.back());
  }
  Fd out = CreateLeaf(parent, leaf.c_str());
  if (!out.valid()) return ErrnoCode(errno);

  Sink sink{task, out.get()};
  int code = Unpack(task, entry, sink);
  if (code == 0 && sink.crc != entry.crc) code = QUILLON_UNZIP_CRC_MISMATCH;
  if (!out.Close() && code == 0) code = ErrnoCode(errno);
  // A file that is not known to be whole must not look like one.
  if (code != 0) unlinkat(parent, leaf.c_str(), 0);
  return code;
}

}  // namespace quillon::unzip
