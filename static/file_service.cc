/*
 * Turns a request path into a file, a directory listing, a redirect or a plain-text error below a
 * root directory. StripPrefix shortens the path and passes a copy of the request on, and the
 * handler from FileService calls ServeFile. ServeFile settles index.html redirects first, then
 * cleans and checks the name, opens it and lets fstat on the open descriptor choose between
 * redirect, listing and ServeContent. ServeContent must have its header fields complete before
 * WriteStatus, and sends the body last. A Descriptor owns the opened file until the request's
 * handling ends.
 */
#include "static/file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "server/log.h"
#include "server/response_writer.h"
#include "server/responses.h"
#include "server/router.h"
#include "server/sniff.h"
#include "static/conditional.h"
#include "static/listing.h"
#include "static/media_types.h"
#include "static/ranges.h"

namespace assets {

namespace {

// The leading slash makes only a whole last element match: /sub/index.html ends with it,
// /sub/myindex.html does not. ServeFile can also append it straight to a directory path.
constexpr std::string_view kIndexPage = "/index.html";
constexpr std::size_t kSniffBytes = 512;

// A descriptor closed when the request's handling ends, whatever the outcome.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  // Closes the held descriptor before storing the new one, so it must not be given the number it
  // already holds. A negative number means nothing is held.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

int OpenReadOnly(const std::string& path) {
  // Non-blocking, so that a named pipe in the tree cannot stall the thread in open.
  int fd;
  // A signal can interrupt open, which says nothing about the file, so the call is repeated. On
  // other failures errno stays set for the caller.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The last element of a slash-separated path: "/" for the root, "." for an empty path.
std::string_view BaseName(std::string_view path) {
  // The result is a view into the argument, which must outlive it. For /sub/ the trailing slash
  // goes first, and sub is what follows the last slash left.
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The path cleaned lexically, without a trailing slash (the root stays "/").
std::string CleanName(std::string_view service_path) {
  std::string storage;
  std::string cleaned(server::CleanPath(service_path, &storage));
  if (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

// Decodes one character at a time and refuses cut-off sequences, overlong forms, surrogates and
// values above 0x10FFFF. For E2 82 AC the code grows from 0x02 to 0x82 to 0x20AC, which passes.
// Empty text is valid, as the name of the tree's root has to be.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length;
    uint32_t code;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      // C0 and C1 could only encode values below 0x80, so excluding them spares two-byte forms a
      // minimum check later.
      length = 2;
      code = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      code = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, below the three-byte minimum, and ED A0 80 to the surrogate 0xD800;
    // both are refused although their bytes are well shaped.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// An error answer of the service: the caching and encoding fields of a response that will not
// happen go first.
void ServeError(server::ResponseWriter& writer, std::string_view text, int code) {
  // Content-Range is not removed, so the value ServeContent sets before a 416 survives.
  server::Header& header = writer.Headers();
  header.Del("Cache-Control");
  header.Del("Content-Encoding");
  header.Del("Etag");
  header.Del("Last-Modified");
  server::WritePlainTextError(writer, text, code);
}

// The answer for an errno of open or stat: not-found, forbidden, or an internal error.
void ServeOpenError(server::ResponseWriter& writer, int error) {
  if (error == ENOENT) {
    ServeError(writer, "404 page not found", 404);
  } else if (error == EACCES || error == EPERM) {
    ServeError(writer, "403 Forbidden", 403);
  } else {
    ServeError(writer, "500 Internal Server Error", 500);
  }
}

// After an open failed with `error`: a leading part of `path` that is not a directory means the
// file does not exist; a part that cannot be examined leaves the failure as it is.
int MapOpenError(int error, const std::string& path) {
  if (error == ENOENT || error == EACCES || error == EPERM) return error;
  // For assets/a/b with a regular file a, open fails with ENOTDIR. The loop passes assets, a
  // directory, then finds that assets/a is none and returns ENOENT, giving 404 instead of 500. In
  // the last round find gives npos and the whole path is examined.
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string part = path.substr(0, end);
    if (part.empty()) continue;
    struct stat info;
    if (::stat(part.c_str(), &info) != 0) return error;
    if (!S_ISDIR(info.st_mode)) return ENOENT;
  }
  return error;
}

// The location is relative because the service sees only the stripped path; the client resolves it
// against the URL it asked for. With the raw query v=2, sub/ becomes sub/?v=2.
void LocalRedirect(server::ResponseWriter& writer, const server::Request& request,
                   std::string location) {
  if (!request.raw_query.empty()) {
    location += '?';
    location += request.raw_query;
  }
  writer.Headers().Set("Location", location);
  writer.WriteStatus(301);
}

// A modification time of zero or the epoch itself counts as unknown.
bool HasModificationTime(const struct stat& info) {
  return !(info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0);
}

void SetLastModified(server::ResponseWriter& writer, const struct stat& info) {
  if (!HasModificationTime(info)) return;
  writer.Headers().Set("Last-Modified", base::FormatHttpDate(info.st_mtim.tv_sec).View());
}

void WriteNotModified(server::ResponseWriter& writer) {
  server::Header& header = writer.Headers();
  header.Del("Content-Type");
  header.Del("Content-Length");
  header.Del("Content-Encoding");
  writer.WriteStatus(304);
}

void ListDirectory(server::ResponseWriter& writer, int fd, const std::string& path) {
  // fdopendir takes the descriptor over; a duplicate keeps the caller's own.
  const int listed = ::dup(fd);
  DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (directory == nullptr) {
    // Saved before close, which may overwrite errno. When fdopendir fails the duplicate is still
    // ours to close; after success closedir closes it.
    const int error = errno;
    if (listed >= 0) ::close(listed);
    server::LogLine("http: error reading directory: " +
                    base::ErrnoStatus("readdirent " + path, error).Message());
    server::WritePlainTextError(writer, "Error reading directory", 500);
    return;
  }
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems report no type. The fallback does not follow links, so a link to a
    // directory counts as a non-directory either way.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      is_directory =
          ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
  const int error = errno;
  ::closedir(directory);
  if (error != 0) {
    server::LogLine("http: error reading directory: " +
                    base::ErrnoStatus("readdirent " + path, error).Message());
    server::WritePlainTextError(writer, "Error reading directory", 500);
    return;
  }
  writer.Headers().Set("Content-Type", "text/html; charset=utf-8");
  (void)writer.Write(ListingPage(std::move(entries)));
}

ConditionalFields FieldsOf(const server::Request& request) {
  ConditionalFields fields;
  fields.method = request.method;
  fields.if_match = request.Field("If-Match");
  fields.if_unmodified_since = request.Field("If-Unmodified-Since");
  fields.if_none_match = request.Field("If-None-Match");
  fields.if_modified_since = request.Field("If-Modified-Since");
  fields.if_range = request.Field("If-Range");
  fields.range = request.Field("Range");
  return fields;
}

// Serves the open regular file `fd`, served under `name`, with its status `info`.
void ServeContent(server::ResponseWriter& writer, const server::Request& request,
                  std::string_view name, int fd, const struct stat& info) {
  // Set before the preconditions are evaluated, so that 304 and 412 carry it too; ServeError
  // removes it again for a 416.
  SetLastModified(writer, info);
  const PreconditionResult preconditions =
      EvaluatePreconditions(FieldsOf(request), info.st_mtim.tv_sec, HasModificationTime(info));
  if (preconditions.outcome == Precondition::kFailed) {
    writer.WriteStatus(412);
    return;
  }
  if (preconditions.outcome == Precondition::kNotModified) {
    WriteNotModified(writer);
    return;
  }

  // Both the table's types and the sniffed ones are constants: a view is enough.
  std::string_view type = SystemMediaTypes().Lookup(ExtensionOf(name));
  if (type.empty()) {
    char head[kSniffBytes];
    ssize_t got;
    do {
      got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    // pread leaves the file position alone, and the body is sent from explicit offsets, so
    // nothing needs rewinding after the sniff.
    type = server::DetectContentType(std::string_view(head, got > 0 ? got : 0));
  }
  writer.Headers().Set("Content-Type", type);

  const int64_t size = info.st_size;
  int status = 200;
  int64_t send_size = size;
  // The number of slices shapes the answer: none sends the whole file with 200, one a plain 206,
  // more a multipart 206.
  std::vector<ByteRange> slices;
  std::string boundary;
  const std::string_view range = request.Field("Range");
  if (preconditions.honour_range && !range.empty()) {
    RangePlan plan = PlanRanges(range, size);
    switch (plan.outcome) {
      case RangeOutcome::kInvalid:
        ServeError(writer, "invalid range", 416);
        return;
      case RangeOutcome::kNoOverlap:
        writer.Headers().Set("Content-Range", "bytes */" + std::to_string(size));
        ServeError(writer, "invalid range: failed to overlap", 416);
        return;
      case RangeOutcome::kWholeFile:
        break;
      case RangeOutcome::kSlices:
        slices = std::move(plan.slices);
        break;
    }
  }
  if (slices.size() == 1) {
    // Tests that the descriptor can seek while an error can still be answered; WriteFile below
    // gets its offset explicitly.
    if (::lseek(fd, slices[0].first, SEEK_SET) < 0) {
      ServeError(writer, base::ErrnoText(errno), 416);
      return;
    }
    status = 206;
    send_size = slices[0].length;
    writer.Headers().Set("Content-Range", ContentRange(slices[0], size));
  } else if (slices.size() > 1) {
    boundary = MakeBoundary();
    status = 206;
    // Has to equal the part heads, slices and tail written below, since the length is announced
    // before them. The file's own type moves into the part heads.
    send_size = MultipartLength(boundary, slices, size, type);
    writer.Headers().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  writer.Headers().Set("Accept-Ranges", "bytes");
  writer.Headers().Set("Content-Length", std::to_string(send_size));
  writer.WriteStatus(status);
  if (request.method == "HEAD") return;

  // A failed copy (the peer went, the write time-out) is not answered: the connection ends.
  if (slices.size() <= 1) {
    (void)writer.WriteFile(fd, slices.empty() ? 0 : slices[0].first, send_size);
    return;
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (!writer.Write(PartHead(boundary, i, slices[i], size, type)).error.Ok()) return;
    if (!writer.WriteFile(fd, slices[i].first, slices[i].length).error.Ok()) return;
  }
  (void)writer.Write(MultipartTail(boundary));
}

void ServeFile(const std::string& root, server::ResponseWriter& writer,
               const server::Request& request) {
  std::string service_path(request.path);
  // StripPrefix turns /assets/sub into sub. The slash is put back so that the checks below work on
  // a rooted path and substr(1) has a slash to drop.
  if (!service_path.starts_with('/')) service_path.insert(0, "/");

  // Checked before anything is opened, so it holds whether or not the file exists.
  if (service_path.ends_with(kIndexPage)) {
    LocalRedirect(writer, request, "./");
    return;
  }

  const std::string cleaned = CleanName(service_path);
  const std::string_view name = std::string_view(cleaned).substr(1);
  // open takes a C string and would stop at a NUL, reaching a different, shorter name.
  if (!IsValidUtf8(name) || name.find('\0') != std::string_view::npos) {
    ServeError(writer, "500 Internal Server Error", 500);
    return;
  }
  // With the root assets/ the name sub gives assets/sub and an empty name gives assets. Without
  // its trailing slash, a root that is a regular file can still be opened and is then judged by
  // fstat.
  std::string path = root;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!name.empty()) {
    path += '/';
    path += name;
  }

  Descriptor file(OpenReadOnly(path));
  if (file.Get() < 0) {
    ServeOpenError(writer, MapOpenError(errno, path));
    return;
  }
  struct stat info;
  if (::fstat(file.Get(), &info) != 0) {
    ServeOpenError(writer, errno);
    return;
  }

  if (S_ISDIR(info.st_mode)) {
    if (!service_path.ends_with('/')) {
      LocalRedirect(writer, request, std::string(BaseName(service_path)) + "/");
      return;
    }
  } else if (service_path.ends_with('/')) {
    const std::string_view base = BaseName(service_path);
    // /site.css/ redirects to ../site.css, but /site.css/./ has the base name . and the root has
    // /, neither of which names a file to redirect to.
    if (base == "/" || base == ".") {
      ServeError(writer, "http: attempting to traverse a non-directory", 500);
      return;
    }
    LocalRedirect(writer, request, "../" + std::string(base));
    return;
  }

  std::string served_name(BaseName(cleaned));
  if (S_ISDIR(info.st_mode)) {
    const std::string index_path = path + std::string(kIndexPage);
    // Any failure to open or examine the index, not only its absence, leaves the directory itself
    // to be listed.
    Descriptor index(OpenReadOnly(index_path));
    struct stat index_info;
    if (index.Get() >= 0 && ::fstat(index.Get(), &index_info) == 0) {
      // The index takes the directory's place, also when it is a directory itself.
      file.Reset(index.Release());
      // Descriptor, status, name and path change together: the name picks the media type, the
      // status supplies size and time.
      info = index_info;
      served_name = "index.html";
      path = index_path;
    }
  }

  if (S_ISDIR(info.st_mode)) {
    if (ListingNotModified(request.method, request.Field("If-Modified-Since"), info.st_mtim.tv_sec,
                           HasModificationTime(info))) {
      WriteNotModified(writer);
      return;
    }
    SetLastModified(writer, info);
    ListDirectory(writer, file.Get(), path);
    return;
  }
  ServeContent(writer, request, served_name, file.Get(), info);
}

}  // namespace

server::Handler StripPrefix(std::string prefix, server::Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](server::ResponseWriter& writer,
                                                              const server::Request& request) {
    const std::string_view path = request.path;
    const std::string_view raw = request.raw_path;
    const bool path_has = path.starts_with(prefix);
    const bool raw_has = raw.starts_with(prefix);
    // /%61ssets/site.css decodes to a matching path, but its raw form lacks the prefix, so it gets
    // not-found. An empty raw path is accepted, as there is nothing to compare.
    if (!path_has || (!raw.empty() && !raw_has)) {
      server::WriteNotFound(writer);
      return;
    }
    server::Request stripped = request;  // shares fields and body; its own path record
    stripped.path = path.substr(prefix.size());
    stripped.raw_path = raw_has ? raw.substr(prefix.size()) : raw;
    next(writer, stripped);
  };
}

server::Handler FileService(std::string root) {
  return [root = std::move(root)](server::ResponseWriter& writer, const server::Request& request) {
    ServeFile(root, writer, request);
  };
}

server::Handler AssetService() { return StripPrefix("/assets/", FileService("assets/")); }

}  // namespace assets
