#include "server/filedepot/depothandlers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/toolbelt/log.h"
#include "platform/toolbelt/secrets.h"
#include "platform/toolbelt/uripath.h"
#include "platform/toolbelt/utf8text.h"
#include "server/filedepot/byterange.h"
#include "server/filedepot/depotpaths.h"
#include "server/filedepot/multipart_body.h"
#include "server/filedepot/partial_uploads.h"
#include "server/filedepot/requestlog.h"
#include "server/filedepot/validators.h"

namespace filedepot {
namespace {

constexpr const char* kTag = "FILEDEPOT";
constexpr const char* kPageHead =
    "<html><head><title>HTTP FILE Server</title></head><body><h1>Welcome to the HTTP file server</h1><ul>";
constexpr std::size_t kNotFoundLimit = 511;
constexpr std::size_t kUploadChunk = 64 * 1024;

std::mutex accessMutex;
std::shared_ptr<const DepotAccess> currentAccess = std::make_shared<DepotAccess>();

std::shared_ptr<const DepotAccess> accessSnapshot() {
  std::lock_guard lock(accessMutex);
  return currentAccess;
}

void release(herror_t err) {
  if (err) herror_release(err);
}

// How a request was answered, for the log: the status (kNoAnswer: none) and the body bytes moved.
struct Outcome {
  int status = kNoAnswer;
  long long bytes = 0;
};

Outcome sendNotFound(httpd_conn_t* conn, const char* path) {
  const std::string text = notFoundText(path);
  release(httpd_send_not_found(conn, text.c_str()));
  return {404, static_cast<long long>(text.size())};
}

// A short answer with a plain-text body; the connection closes after it.
Outcome sendStatus(httpd_conn_t* conn, int code, const char* text) {
  httpd_set_header(conn, "Content-Type", "text/plain");
  http_output_stream_t* out = httpd_get_output_stream(conn);
  http_output_stream_set_transfer_mode(out, HTTP_TRANSFER_CONNECTION_CLOSE);
  herror_t err = httpd_send_header(conn, code, nullptr);
  if (err) {
    release(err);
    return {};
  }
  release(http_output_stream_write_string(out, text));
  return {code, static_cast<long long>(std::strlen(text))};
}

std::string htmlEscaped(const std::string& text) {
  std::string r;
  for (char c : text) {
    switch (c) {
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '&': r += "&amp;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

bool sameSecret(const char* sent, const std::string& expected) {
  return qarv_same_secret(sent, expected.data(), expected.size()) == 1;
}

bool copyBounded(const std::string& text, char* buffer, std::size_t size) {
  if (text.size() >= size || text.find('\0') != std::string::npos) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

Outcome sendListing(httpd_conn_t* conn, const std::string& requestPath, const std::string& local,
                    const std::string& real) {
  // A folder is listed only while what it holds can still be asked for: its local path, a "/" and a
  // short name (4 characters in all, the margin the depot has always kept) must fit the bound of a
  // local path, beyond which every request is answered not found.
  if (local.size() + 4 > kMaxLocalPath) return sendNotFound(conn, requestPath.c_str());
  bool ok = false;
  std::string page = folderListing(requestPath, real, &ok);
  if (!ok) return {};  // a folder that cannot be listed gets no answer
  httpd_set_header(conn, "Content-Type", "text/html");
  herror_t err = httpd_send_header(conn, 200, "OK");
  if (err) {
    release(err);
    return {};
  }
  release(http_output_stream_write(httpd_get_output_stream(conn), page.data(), page.size()));
  return {200, static_cast<long long>(page.size())};
}

// A range that lies beyond the file: nothing of it is sent, and the answer tells the file's length.
Outcome sendUnsatisfiable(httpd_conn_t* conn, std::uint64_t size) {
  static const char kText[] = "The requested range lies beyond the file";
  httpd_add_header(conn, "Content-Type", "text/plain");
  httpd_add_header(conn, "Accept-Ranges", "bytes");
  httpd_add_header(conn, "Content-Range", contentRange(ByteRange{ByteRange::Unsatisfiable}, size).c_str());
  herror_t err = httpd_send_header(conn, 416, nullptr);
  if (err) {
    release(err);
    return {};
  }
  release(http_output_stream_write_string(httpd_get_output_stream(conn), kText));
  return {416, static_cast<long long>(sizeof kText - 1)};
}

void addValidators(httpd_conn_t* conn, const FileValidators& v) {
  httpd_add_header(conn, "ETag", v.etag.c_str());
  httpd_add_header(conn, "Last-Modified", v.lastModified.c_str());
}

// A condition of the request that the file does not meet: 304 with the file's validators for a client
// whose copy is current, else 412; neither has a body.
Outcome sendUnmet(httpd_conn_t* conn, Precondition p, const FileValidators& v) {
  const int status = p == Precondition::NotModified ? 304 : 412;
  if (status == 304) addValidators(conn, v);
  if (status == 412) httpd_add_header(conn, "Content-Length", "0");
  herror_t err = httpd_send_header(conn, status, status == 304 ? "Not Modified" : "Precondition Failed");
  if (err) {
    release(err);
    return {};
  }
  return {status, 0};
}

// The file, or the single byte range a GET or HEAD asks for (a HEAD gets the same head, no body),
// under the request's preconditions.
Outcome sendFile(httpd_conn_t* conn, hrequest_t* req, const std::string& requestPath, const std::string& local,
                 const std::string& real, const struct stat& st) {
  // Checked here so that a file that cannot be read gets no answer rather than an empty 200.
  int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    qarv_log(4, 7, kTag, "cannot open \"%s\" for reading: %s", requestPath.c_str(), std::strerror(errno));
    return {};
  }
  close(fd);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const hreq_method_t method = hrequest_get_method(req);
  const bool readOnly = method == HTTP_REQUEST_GET || method == HTTP_REQUEST_HEAD;
  const FileValidators validators = validatorsOf(st);
  Conditions conditions;
  conditions.ifMatch = hrequest_get_header(req, "If-Match");
  conditions.ifNoneMatch = hrequest_get_header(req, "If-None-Match");
  conditions.ifModifiedSince = hrequest_get_header(req, "If-Modified-Since");
  conditions.ifUnmodifiedSince = hrequest_get_header(req, "If-Unmodified-Since");
  const Precondition precondition = preconditionOf(readOnly, conditions, validators);
  if (precondition != Precondition::Serve) return sendUnmet(conn, precondition, validators);
  ByteRange range;
  // A Range under an If-Range is served only while the file is the one the client holds part of.
  if (readOnly && ifRangeHolds(hrequest_get_header(req, "If-Range"), validators, std::time(nullptr)))
    range = byteRangeOf(hrequest_get_header(req, "Range"), size);
  if (range.kind == ByteRange::Unsatisfiable) return sendUnsatisfiable(conn, size);
  const bool part = range.kind == ByteRange::Part;
  const std::uint64_t length = part ? range.length : size;
  httpd_add_header(conn, "Content-Type", "application/octet-stream");
  httpd_add_header(conn, "Content-Length", std::to_string(length).c_str());
  httpd_add_header(conn, "Accept-Ranges", "bytes");
  if (part) httpd_add_header(conn, "Content-Range", contentRange(range, size).c_str());
  httpd_add_header(conn, "Content-Disposition", contentDisposition(local).c_str());
  addValidators(conn, validators);
  const int status = part ? 206 : 200;
  herror_t err = httpd_send_header(conn, status, nullptr);
  if (err) {
    release(err);
    return {};
  }
  // The kernel sends the file: a firmware image never sits in memory.
  err = http_output_stream_send_file(httpd_get_output_stream(conn), real.c_str(), part ? range.first : 0,
                                     part ? static_cast<std::int64_t>(range.length) : -1);
  if (err) {
    qarv_log(4, 7, kTag, "sending \"%s\" failed: %s", requestPath.c_str(), herror_message(err));
    release(err);
    return {status, 0};
  }
  return {status, static_cast<long long>(length)};
}

Outcome serveDownload(httpd_conn_t* conn, hrequest_t* req) {
  const std::string requestPath = hrequest_get_path(req);
  const std::string fileDir = accessSnapshot()->fileDir;
  std::string local, real;
  if (!localPathFor(fileDir, requestPath, &local) || resolveExisting(fileDir, local, &real) != PathResult::Ok)
    return sendNotFound(conn, requestPath.c_str());
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) return sendNotFound(conn, requestPath.c_str());
  if (S_ISDIR(st.st_mode)) return sendListing(conn, requestPath, local, real);
  if (S_ISREG(st.st_mode)) return sendFile(conn, req, requestPath, local, real, st);
  return {};  // neither a file nor a folder: no answer
}

// A full disk or quota is said as such (RFC 4918: 507); any other failure to store is the server's.
Outcome sendWriteFailure(httpd_conn_t* conn, int error) {
  if (error == ENOSPC || error == EDQUOT) return sendStatus(conn, 507, "There is no room to store the file");
  return sendStatus(conn, 500, "The file cannot be written");
}

Outcome serveUpload(httpd_conn_t* conn, hrequest_t* req) {
  const std::string requestPath = hrequest_get_path(req);
  hreq_method_t method = hrequest_get_method(req);
  if (method != HTTP_REQUEST_PUT && method != HTTP_REQUEST_POST) {
    httpd_set_header(conn, "Allow", "PUT, POST");
    return sendStatus(conn, 405, "Uploads take PUT or POST");
  }
  const std::string fileDir = accessSnapshot()->fileDir;
  std::string local, folder, name;
  if (!localPathFor(fileDir, requestPath, &local) ||
      resolveForWrite(fileDir, local, &folder, &name) != PathResult::Ok)
    return sendNotFound(conn, requestPath.c_str());

  // A form's body is taken apart as it comes; one whose type says form but gives no boundary is refused.
  bool isForm = false;
  const char* contentType = hrequest_get_header(req, "Content-Type");
  const std::string boundary = formBoundary(contentType ? contentType : "", &isForm);
  if (isForm && boundary.empty()) return sendStatus(conn, 400, "The form has no boundary");

  // Not a StagedFile: the partial file's dot-name stays out of the listings and fits beside a target
  // name of any length, a form's file restarts in it, the errno of a failure picks 507 or 500, and a
  // stored file is 0644 whatever the umask.
  std::string temp = partialUploadPattern(folder);
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    const int error = errno;
    qarv_log(3, 7, kTag, "cannot create a file for the upload of \"%s\": %s", requestPath.c_str(),
             std::strerror(error));
    return sendWriteFailure(conn, error);
  }
  int writeError = 0;
  auto store = [&](const char* data, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      ssize_t w = write(fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeError = w < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    return true;
  };
  std::unique_ptr<MultipartFile> form;
  if (isForm)
    form = std::make_unique<MultipartFile>(
        boundary,
        [&] {
          if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) return true;
          writeError = errno;
          return false;
        },
        store);
  http_input_stream_t* in = hrequest_get_input_stream(req);
  const std::int64_t expected = http_input_stream_content_length(in);
  std::vector<char> buffer(kUploadChunk);
  std::int64_t received = 0;
  bool failed = false, writeFailed = false, notAForm = false;
  for (;;) {
    int n = http_input_stream_read(in, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    received += n;
    const bool taken = form ? form->feed(buffer.data(), static_cast<std::size_t>(n))
                            : store(buffer.data(), static_cast<std::size_t>(n));
    if (!taken) {
      writeFailed = !form || form->writeFailed();
      notAForm = !writeFailed;
      break;
    }
  }
  bool whole = !failed && !writeFailed && !notAForm && !http_input_stream_has_error(in) &&
               (expected < 0 || received == expected);
  if (whole && form && !form->complete()) {
    whole = false;
    notAForm = true;
  }
  if (whole && (fchmod(fd, 0644) != 0 || fdatasync(fd) != 0)) {
    writeError = errno;
    whole = false;
    writeFailed = true;
  }
  if (close(fd) != 0 && whole) {
    writeError = errno;
    whole = false;
    writeFailed = true;
  }
  if (whole && rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
    writeError = errno;
    qarv_log(3, 7, kTag, "cannot store the upload of \"%s\": %s", requestPath.c_str(), std::strerror(writeError));
    whole = false;
    writeFailed = true;
  }
  if (!whole) {
    unlink(temp.c_str());
    if (writeFailed) {
      qarv_log(3, 7, kTag, "upload of \"%s\" not stored: %s; the old file stays", requestPath.c_str(),
               std::strerror(writeError));
      return sendWriteFailure(conn, writeError);
    }
    if (notAForm) {
      qarv_log(4, 7, kTag, "upload of \"%s\" is no whole form of a file; the old file stays", requestPath.c_str());
      return sendStatus(conn, 400, "The form holds no whole file");
    }
    qarv_log(4, 7, kTag, "upload of \"%s\" ended early (%lld of %lld bytes); the old file stays",
             requestPath.c_str(), static_cast<long long>(received), static_cast<long long>(expected));
    return sendStatus(conn, 400, "The upload did not arrive whole");
  }
  httpd_add_header(conn, "Connection", "close");
  httpd_add_header(conn, "Content-Length", "0");
  herror_t err = httpd_send_header(conn, 201, "Created");
  if (err) {
    release(err);
    return {};
  }
  http_output_stream_set_transfer_mode(httpd_get_output_stream(conn), HTTP_TRANSFER_CONNECTION_CLOSE);
  return {201, static_cast<long long>(received)};
}

}  // namespace

void setDepotAccess(DepotAccess access) {
  auto next = std::make_shared<const DepotAccess>(std::move(access));
  std::lock_guard lock(accessMutex);
  currentAccess = std::move(next);
}

void setDepotCredentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(accessMutex);
  auto next = std::make_shared<DepotAccess>(*currentAccess);
  next->user = user;
  next->password = password;
  currentAccess = std::move(next);
}

DepotAccess depotAccess() { return *accessSnapshot(); }

std::string notFoundText(const std::string& requestPath) {
  std::string text = "Resource \"" + requestPath + "\" not found";
  if (text.size() > kNotFoundLimit) text.resize(kNotFoundLimit);
  return text;
}

std::string contentDisposition(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // RFC 6266: filename= is a quoted ASCII text, which every client reads; quotes, backslashes, control
  // bytes and each character beyond ASCII stand there as '_'. A name that had to change that way goes
  // whole as well in filename*= (RFC 8187: UTF-8, percent-encoded), which clients that know it prefer.
  std::string ascii;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = static_cast<unsigned char>(name[at]);
    const std::size_t length = c < 0x80 ? 1 : std::max<std::size_t>(toolbelt::utf8CharLength(name.substr(at)), 1);
    ascii += c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c);
    at += length;
  }
  std::string value = "attachment; filename=\"" + ascii + "\"";
  if (ascii != name && toolbelt::isUtf8(name)) value += "; filename*=UTF-8''" + toolbelt::encodePathSegment(name);
  return value;
}

std::string folderListing(const std::string& requestPath, const std::string& realFolder, bool* ok) {
  *ok = false;
  DIR* dir = opendir(realFolder.c_str());
  if (!dir) return {};
  struct Entry {
    std::string name;
    bool folder;
    unsigned size;
  };
  std::vector<Entry> entries;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((realFolder + "/" + e->d_name).c_str(), &st) != 0) continue;
    entries.push_back(Entry{e->d_name, S_ISDIR(st.st_mode), static_cast<unsigned>(st.st_size & 0xffffffffu)});
  }
  closedir(dir);
  std::string base = requestPath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string page = kPageHead;
  if (base != "/download") page += "<li><a href=\"/download/\">return</a></li>";
  page += "<tr>";
  for (const Entry& e : entries) {
    page += "<li><td><a href=\"" + htmlEscaped(toolbelt::encodePath(base + "/" + e.name)) + "\">" + htmlEscaped(e.name) +
            "</a></td>";
    page += e.folder ? "<td>dir</td></li>" : "<td>" + std::to_string(e.size) + "</td></li>";
  }
  page += "</tr></ul></body></html>";
  *ok = true;
  return page;
}

void rootPageHandler(httpd_conn_t* conn, hrequest_t* req) {
  static const char kPage[] =
      "<html><head><title>HTTP FILE Server</title></head><body><h1>Welcome to the HTTP file server</h1><ul><li><a "
      "href=\"/download\">download</a></li><li><a href=\"/upload\">upload</a></li></ul></body></html>";
  httpd_set_header(conn, "Content-Type", "text/html");
  herror_t err = httpd_send_header(conn, 200, "OK");
  if (err) {
    release(err);
    return logRequestOutcome(conn, req, kNoAnswer, 0);
  }
  release(http_output_stream_write_string(httpd_get_output_stream(conn), kPage));
  logRequestOutcome(conn, req, 200, static_cast<long long>(sizeof kPage - 1));
}

void notFoundHandler(httpd_conn_t* conn, hrequest_t* req) {
  const Outcome o = sendNotFound(conn, hrequest_get_path(req));
  logRequestOutcome(conn, req, o.status, o.bytes);
}

void downloadHandler(httpd_conn_t* conn, hrequest_t* req) {
  const Outcome o = serveDownload(conn, req);
  logRequestOutcome(conn, req, o.status, o.bytes);
}

void uploadHandler(httpd_conn_t* conn, hrequest_t* req) {
  const Outcome o = serveUpload(conn, req);
  logRequestOutcome(conn, req, o.status, o.bytes);
}

int authorizeRequest(httpd_conn_t*, char* user, char* password) {
  std::shared_ptr<const DepotAccess> access = accessSnapshot();
  switch (httpd_get_authorized_type()) {
    case HTTP_AUTH_BASIC:
      // Both compared whole, so the time taken does not tell which one was wrong.
      return user && password && (sameSecret(user, access->user) & sameSecret(password, access->password)) ? 1 : 0;
    case HTTP_AUTH_DIGEST:
      // A credential that does not fit whole must not be checked cut.
      return user && password && copyBounded(access->user, user, HTTPD_AUTH_USER_SIZE) &&
                     copyBounded(access->password, password, HTTPD_AUTH_PASSWORD_SIZE)
                 ? 1
                 : 0;
    default:
      return 1;
  }
}

}  // namespace filedepot
