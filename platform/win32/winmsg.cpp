/*
 * Carries window messages between programs of one machine over Unix sockets, with one socket file
 * per class and caption pair in a shared run folder. A window registers its pair under a folder
 * lock; a listener thread then accepts connections and hands them to threads of their own, which
 * check the pair, run the handler and send frames until a result or a refusal. A search connects,
 * asks the window to identify itself and returns just an address, so every send opens a new
 * connection. Closing stops the listener, removes the socket file and waits for the connection
 * threads.
 */
#include "platform/win32/winmsg.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/win32/dynlib.h"
#include "platform/win32/paths.h"

namespace qarv::win32 {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Wire format (same machine, host byte order).
constexpr std::uint32_t kMagic = 0x51574D31;  // "QWM1"
constexpr std::uint32_t kProbe = 1;
constexpr std::uint32_t kSend = 2;
// Limit in bytes, not characters, for the class name and the caption each. The receiver checks it
// before it allocates room for the lengths it was sent.
constexpr std::size_t kMaxName = 4096;
constexpr int kMaxConnections = 32;

enum Answer : std::uint32_t {
  kAccepted = 1,     // the message was taken; the result follows
  kBusy = 2,         // still being handled
  kResult = 3,       // value: the handler's result
  kWrongWindow = 4,  // another pair lives at this address
  kNotHandled = 5,   // the receiver dropped the message or is closing
  kIdentified = 6,   // probe: this is the window asked for
};

// Header of a request; class name and caption follow directly, without terminators. "TMainForm"
// and "Console" make 40 + 9 + 7 = 56 bytes.
struct Request {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t message;
  std::uint32_t classLen;
  std::uint32_t captionLen;
  std::uint32_t reserved;
  std::uint64_t wParam;
  std::int64_t lParam;
};
// Sent as raw bytes, so both sides need the same layout: six 32-bit and two 64-bit fields, 24 + 16
// = 40, leave no padding.
static_assert(sizeof(Request) == 40);

struct Frame {
  std::uint32_t magic;
  std::uint32_t type;
  std::int64_t value;
};
static_assert(sizeof(Frame) == 16);

// How long each step may take.
constexpr milliseconds kConnectTime{2000};
constexpr milliseconds kRequestTime{2000};
constexpr milliseconds kProbeTime{2000};
constexpr milliseconds kHeartbeat{1000};
constexpr milliseconds kSilenceLimit{5000};

// Sole owner of a descriptor, -1 when it holds none. It can be moved but not copied, since two
// owners would close the same number twice, the second time perhaps after it was reused for
// something else.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::uint64_t fnv1a(const std::string& a, const std::string& b) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= 1099511628211ull;
  };
  for (unsigned char c : a) mix(c);
  // The zero byte marks the border: without it ("ab", "c") and ("a", "bc") would feed the same
  // bytes and share one file.
  mix(0);
  for (unsigned char c : b) mix(c);
  return h;
}

// The socket file of a pair: a hash keeps any caption (blanks, UTF-8, "/") out of the file
// name; the receiver checks the full pair on every request.
std::string socketPathFor(const std::string& className, const std::string& caption) {
  char name[40];
  std::snprintf(name, sizeof name, "wnd-%016llx.sock",
                static_cast<unsigned long long>(fnv1a(className, caption)));
  return runFolder() + "/" + name;
}

// A socket address for `path`; a path too long for sun_path is reached through an open
// descriptor of its folder (kept in `dirFd` while the address is used).
bool makeAddress(const std::string& path, sockaddr_un& addr, Fd& dirFd) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string use = path;
  if (use.size() >= sizeof addr.sun_path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    dirFd = Fd(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0) return false;
    use = "/proc/self/fd/" + std::to_string(dirFd.fd) + path.substr(slash);
    if (use.size() >= sizeof addr.sun_path) return false;
  }
  std::memcpy(addr.sun_path, use.c_str(), use.size() + 1);
  return true;
}

// Rounds up, so that a remainder of 0.3 ms gives 1 and poll does not spin with a time-out of 0
// before the deadline. The cap keeps far deadlines within int.
int remainingMs(Clock::time_point deadline) {
  auto now = Clock::now();
  if (deadline <= now) return 0;
  auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
  return left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`; gives up at the deadline or, when `stop` is given,
// soon after it is set.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop && stop->load()) return false;
    int left = remainingMs(deadline);
    // With a stop flag the wait is cut into slices of at most 100 ms, because setting the flag
    // does not wake poll.
    int slice = stop ? std::min(left, 100) : left;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, slice);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (r == 0 && left == 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

bool writeAll(int fd, const void* data, std::size_t len, Clock::time_point deadline,
              const std::atomic<bool>* stop = nullptr) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end the whole
    // program.
    ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline, stop)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// False on end of stream (errno 0), error or time-out.
bool readAll(int fd, void* data, std::size_t len, Clock::time_point deadline,
             const std::atomic<bool>* stop = nullptr) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = ::recv(fd, p, len, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = ECONNRESET;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline, stop)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool sendFrame(int fd, std::uint32_t type, std::int64_t value, const std::atomic<bool>* stop = nullptr) {
  Frame f{kMagic, type, value};
  return writeAll(fd, &f, sizeof f, Clock::now() + kRequestTime, stop);
}

// Connects to the socket at `path`; errno ECONNREFUSED or ENOENT tell that nobody listens.
Fd connectTo(const std::string& path) {
  sockaddr_un addr;
  Fd dirFd;
  if (!makeAddress(path, addr, dirFd)) {
    errno = ENAMETOOLONG;
    return Fd();
  }
  auto deadline = Clock::now() + kConnectTime;
  for (;;) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) return Fd();
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return s;
    int e = errno;
    // A full backlog: the receiver lives but is slow to accept; try again for a while.
    if (e == EAGAIN && remainingMs(deadline) > 0) {
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    errno = e == EAGAIN ? ETIMEDOUT : e;
    return Fd();
  }
}

bool sendRequest(int fd, std::uint32_t kind, const std::string& className, const std::string& caption,
                 UINT message, WPARAM wParam, LPARAM lParam) {
  Request r{kMagic, kind, message, static_cast<std::uint32_t>(className.size()),
            static_cast<std::uint32_t>(caption.size()), 0, wParam, static_cast<std::int64_t>(lParam)};
  std::string wire(reinterpret_cast<const char*>(&r), sizeof r);
  wire += className;
  wire += caption;
  return writeAll(fd, wire.data(), wire.size(), Clock::now() + kRequestTime);
}

// Asks the window at `fd` whether it is the pair; true when it says so.
bool identifies(int fd, const std::string& className, const std::string& caption) {
  if (!sendRequest(fd, kProbe, className, caption, 0, 0, 0)) return false;
  Frame f{};
  if (!readAll(fd, &f, sizeof f, Clock::now() + kProbeTime)) return false;
  return f.magic == kMagic && f.type == kIdentified;
}

// Only a refused connection counts as proof that nobody listens. A full backlog ends as ETIMEDOUT
// and a missing file as ENOENT, so neither is taken for stale.
bool isStale(const std::string& path) {
  Fd s = connectTo(path);
  return s.fd < 0 && errno == ECONNREFUSED;
}

// Serialises registrations and the removal of stale sockets in one run folder.
class RunFolderLock {
 public:
  explicit RunFolderLock(const std::string& folder) {
    fd_ = Fd(::open((folder + "/windows.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd_.fd < 0) return;
    auto deadline = Clock::now() + milliseconds(5000);
    // Tried without blocking, because flock itself has no time limit. After 5 seconds the
    // descriptor is dropped, and held() tells the caller that there is no lock.
    while (::flock(fd_.fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || remainingMs(deadline) == 0) {
        fd_.reset();
        return;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  bool held() const { return fd_.fd >= 0; }

 private:
  Fd fd_;  // closing it releases the lock
};

// Removes the sockets of windows whose programs are gone. Called with the folder lock held.
void removeStaleSockets(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The length is tested before substr, since a bare "wnd-" would make size() - 5 wrap around.
    // The lock file lacks the prefix and is left alone.
    if (name.rfind("wnd-", 0) != 0 || name.size() < 5 || name.substr(name.size() - 5) != ".sock")
      continue;
    std::string path = folder + "/" + name;
    if (isStale(path)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

struct Registration {
  Fd listenFd;
  std::string path;
  // Device and inode identify the file made by this registration, so that unregister does not
  // delete a later one of the same name.
  dev_t dev = 0;
  ino_t ino = 0;
};

bool ensureFolder(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string partial;
  // Starts at 1 to skip the root: "/run/a" makes "/run" at i = 4 and "/run/a" at i = 6. EEXIST is
  // fine, as a parent may exist or another program may create it meanwhile.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      partial = folder.substr(0, i);
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Returns 0 or an errno value and fills `out` only on success. The folder lock is held from the
// sweep to the end: between bind and listen the new socket refuses connections, and without the
// lock another program's sweep would take it for stale and delete it.
int registerPair(const std::string& className, const std::string& caption, Registration& out) {
  if (className.size() > kMaxName || caption.size() > kMaxName) return ENAMETOOLONG;
  std::string folder = runFolder();
  if (!ensureFolder(folder)) return errno ? errno : ENOTDIR;
  RunFolderLock lock(folder);
  if (!lock.held()) return errno ? errno : EAGAIN;
  removeStaleSockets(folder);
  std::string path = socketPathFor(className, caption);
  {
    Fd existing = connectTo(path);
    if (existing.fd >= 0) return EADDRINUSE;  // a live window holds the pair (or its address)
    if (errno != ENOENT && errno != ECONNREFUSED) return errno;
    ::unlink(path.c_str());
  }
  sockaddr_un addr;
  Fd dirFd;
  if (!makeAddress(path, addr, dirFd)) return ENAMETOOLONG;
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return errno;
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return errno;
  // Only the installation's own user may send.
  ::chmod(path.c_str(), 0600);
  // Listening starts after the file mode is set. Until then connections are refused, so nobody
  // gets in under the mode that bind gave the file.
  if (::listen(s.fd, 64) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return e;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out.listenFd = std::move(s);
  out.path = path;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return 0;
}

// Removes the socket file when it is still the one this registration made.
void unregister(Registration& r) {
  // An empty path means nothing is registered. The path is cleared at the end, so a second call
  // does nothing.
  if (r.path.empty()) return;
  std::string folder = r.path.substr(0, r.path.rfind('/'));
  RunFolderLock lock(folder);
  struct stat st {};
  if (::stat(r.path.c_str(), &st) == 0 && st.st_dev == r.dev && st.st_ino == r.ino)
    ::unlink(r.path.c_str());
  // Closed after the file is gone, so that a search does not meet a file whose socket refuses.
  r.listenFd.reset();
  r.path.clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reply

struct MessageWindow::Reply::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool handled = false;
  LRESULT value = 0;

  // The first caller wins: a second result, or the Guard's destructor after a result, changes
  // nothing. The notification wakes the connection thread that waits in serve().
  void finish(bool wasHandled, LRESULT v) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      handled = wasHandled;
      value = v;
    }
    cv.notify_all();
  }
};

// Copies of a Reply share one Guard, so its destructor runs when the last copy is gone and tells
// the waiting thread that no result will come. It shares ownership of the state, so a reply that
// comes after the connection thread has left is harmless.
struct MessageWindow::Reply::Guard {
  std::shared_ptr<State> state;
  explicit Guard(std::shared_ptr<State> s) : state(std::move(s)) {}
  ~Guard() { state->finish(false, 0); }  // every copy dropped without a result
};

void MessageWindow::Reply::operator()(LRESULT result) const {
  if (guard_) guard_->state->finish(true, result);
}

// ---------------------------------------------------------------------------------------------
// Window

struct MessageWindow::Impl : std::enable_shared_from_this<MessageWindow::Impl> {
  std::string className;
  Handler handler;

  mutable std::mutex mutex;  // caption, registration
  std::string caption;
  Registration registration;
  int error = 0;

  std::atomic<bool> closing{false};
  std::atomic<bool> listenerStop{false};
  // An eventfd that ends the listener's poll, which has no time-out; setting the stop flags alone
  // would not wake it.
  Fd wake;
  std::thread listener;

  std::mutex activeMutex;
  std::condition_variable activeCv;
  // Connections being served, guarded by activeMutex. The listener raises it before the
  // connection's thread starts, so once the listener is joined the count can only fall.
  int active = 0;

  void startListener() {
    listenerStop = false;
    int fd = registration.listenFd.fd;
    // The thread keeps Impl alive through self and works on a copy of the descriptor number, so it
    // must be stopped before registration.listenFd is closed or replaced.
    listener = std::thread([self = shared_from_this(), fd] { self->listen(fd); });
  }

  void stopListener() {
    listenerStop = true;
    std::uint64_t one = 1;
    if (wake.fd >= 0) (void)!::write(wake.fd, &one, sizeof one);
    if (listener.joinable()) listener.join();
    std::uint64_t drain;
    // Takes the wake-up count back. Left in place, it would make the poll of the next listener,
    // started by setCaption, return at once on every turn. The eventfd is non-blocking, so reading
    // an empty one does not hang.
    if (wake.fd >= 0) (void)!::read(wake.fd, &drain, sizeof drain);
  }

  void listen(int listenFd) {
    while (!listenerStop && !closing) {
      pollfd p[2] = {{listenFd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno != EINTR) break;
      if (listenerStop || closing) break;
      if (!(p[0].revents & POLLIN)) continue;
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) continue;
      {
        std::lock_guard lock(activeMutex);
        if (active >= kMaxConnections) {
          ::close(c);
          continue;
        }
        ++active;
      }
      std::thread([self = shared_from_this(), c] {
        self->serve(Fd(c));
        std::lock_guard lock(self->activeMutex);
        --self->active;
        self->activeCv.notify_all();
      }).detach();
    }
  }

  void serve(Fd conn) {
    Request r{};
    auto deadline = Clock::now() + kRequestTime;
    if (!readAll(conn.fd, &r, sizeof r, deadline, &closing)) return;
    if (r.magic != kMagic || r.classLen > kMaxName || r.captionLen > kMaxName) return;
    std::string cls(r.classLen, '\0'), cap(r.captionLen, '\0');
    if (!readAll(conn.fd, cls.data(), cls.size(), deadline, &closing) ||
        !readAll(conn.fd, cap.data(), cap.size(), deadline, &closing))
      return;
    {
      std::lock_guard lock(mutex);
      if (cls != className || cap != caption) {
        sendFrame(conn.fd, kWrongWindow, 0);
        return;
      }
    }
    if (r.kind == kProbe) {
      sendFrame(conn.fd, kIdentified, 0);
      return;
    }
    if (r.kind != kSend) return;
    if (!sendFrame(conn.fd, kAccepted, 0, &closing)) return;

    auto state = std::make_shared<Reply::State>();
    try {
      // The handler runs on this connection's thread, and busy frames start only after it returns.
      // One that needs long must therefore pass the Reply to another thread and return. An
      // exception counts as not handled, unless a result was given before it.
      handler(Message{r.message, static_cast<WPARAM>(r.wParam), static_cast<LPARAM>(r.lParam)},
              Reply(std::make_shared<Reply::Guard>(state)));
    } catch (...) {
      state->finish(false, 0);
    }
    std::unique_lock lock(state->mutex);
    for (;;) {
      auto beat = Clock::now() + kHeartbeat;
      // Waits in steps of 100 ms, because setting `closing` does not notify this condition
      // variable.
      while (!state->done && !closing && Clock::now() < beat)
        state->cv.wait_for(lock, milliseconds(100));
      if (state->done) {
        bool handled = state->handled;
        LRESULT value = state->value;
        lock.unlock();
        sendFrame(conn.fd, handled ? kResult : kNotHandled, value);
        return;
      }
      if (closing) {
        lock.unlock();
        sendFrame(conn.fd, kNotHandled, 0);
        return;
      }
      // The frame is sent without the lock, so that a reply given meanwhile is not held up by a
      // slow sender. The loop then tests done again and does not miss it.
      lock.unlock();
      bool alive = sendFrame(conn.fd, kBusy, 0, &closing);
      lock.lock();
      if (!alive) return;  // the sender has gone; nobody waits for the result
    }
  }
};

MessageWindow::Handler MessageWindow::direct(std::function<LRESULT(const Message&)> handler) {
  // Connections run on separate threads, so this mutex, shared by all copies of the returned
  // handler, lets one call through at a time. A handler must not send to its own window: the inner
  // call would wait for the lock that the outer one holds.
  auto serial = std::make_shared<std::mutex>();
  return [handler = std::move(handler), serial](const Message& m, Reply reply) {
    std::lock_guard lock(*serial);
    reply(handler(m));
  };
}

MessageWindow::MessageWindow(std::string className, std::string caption, Handler handler)
    : impl_(std::make_shared<Impl>()) {
  impl_->className = std::move(className);
  impl_->caption = std::move(caption);
  impl_->handler = std::move(handler);
  impl_->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl_->wake.fd < 0) {
    impl_->error = errno;
    return;
  }
  impl_->error = registerPair(impl_->className, impl_->caption, impl_->registration);
  if (impl_->error == 0) impl_->startListener();
}

MessageWindow::~MessageWindow() {
  // The order matters: `closing` makes the connection threads give up, joining the listener
  // ensures that no new ones start, and only then is the wait for active == 0 final. A window must
  // not be destroyed inside its own handler, which would then wait for its own thread.
  impl_->closing = true;
  impl_->stopListener();
  {
    std::lock_guard lock(impl_->mutex);
    unregister(impl_->registration);
  }
  std::unique_lock lock(impl_->activeMutex);
  impl_->activeCv.wait(lock, [&] { return impl_->active == 0; });
}

bool MessageWindow::registered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error == 0 && !impl_->registration.path.empty();
}

int MessageWindow::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

std::string MessageWindow::className() const { return impl_->className; }

std::string MessageWindow::caption() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->caption;
}

bool MessageWindow::setCaption(const std::string& caption) {
  if (impl_->closing) return false;
  // Registering the same pair again would meet the window's own live socket and fail with
  // EADDRINUSE.
  if (this->caption() == caption && registered()) return true;
  Registration fresh;
  int e = registerPair(impl_->className, caption, fresh);
  if (e != 0) {
    SetLastError(e);
    return false;
  }
  // The old listener must end before its descriptor is closed. Senders that reach the new socket
  // meanwhile wait in its backlog until the new listener starts, when the caption already matches.
  impl_->stopListener();
  {
    std::lock_guard lock(impl_->mutex);
    unregister(impl_->registration);
    impl_->registration = std::move(fresh);
    impl_->caption = caption;
    impl_->error = 0;
  }
  impl_->startListener();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sender side

HWND FindWindowA(const char* className, const char* windowName) {
  if (!className || !windowName) {
    SetLastError(EINVAL);
    return nullptr;
  }
  std::string cls = className, cap = windowName;
  if (cls.size() > kMaxName || cap.size() > kMaxName) {
    SetLastError(ENAMETOOLONG);
    return nullptr;
  }
  std::string path = socketPathFor(cls, cap);
  Fd s = connectTo(path);
  if (s.fd < 0) {
    int e = errno;
    if (e == ECONNREFUSED) {
      // Left behind by a program that died: remove it (unless it came back meanwhile).
      std::string folder = path.substr(0, path.rfind('/'));
      RunFolderLock lock(folder);
      // The second test counts because it is made under the lock: a window that is between bind
      // and listen also refuses connections.
      if (lock.held() && isStale(path)) ::unlink(path.c_str());
    }
    SetLastError(e == ECONNREFUSED ? ENOENT : e);
    return nullptr;
  }
  if (!identifies(s.fd, cls, cap)) {
    SetLastError(ENOENT);
    return nullptr;
  }
  return std::make_shared<const WindowAddress>(WindowAddress{path, cls, cap});
}

bool SendMessageTimeoutA(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam,
                         unsigned timeoutMs, LRESULT* result) {
  if (!window) {
    SetLastError(EINVAL);
    return false;
  }
  auto overall = timeoutMs == INFINITE ? Clock::time_point::max()
                                       : Clock::now() + milliseconds(timeoutMs);
  Fd s = connectTo(window->socketPath);
  if (s.fd < 0) {
    SetLastError(errno == ECONNREFUSED ? ENOENT : errno);
    return false;
  }
  if (!sendRequest(s.fd, kSend, window->className, window->caption, message, wParam, lParam)) {
    SetLastError(errno ? errno : EPIPE);
    return false;
  }
  for (;;) {
    // A living receiver answers at least every heartbeat; silence means it is stuck.
    auto silence = Clock::now() + kSilenceLimit;
    Frame f{};
    // The nearer limit applies: with timeoutMs 300 the wait ends after 300 ms, with INFINITE only
    // after 5 seconds without a complete frame. Accepted and busy frames start the silence limit
    // anew.
    if (!readAll(s.fd, &f, sizeof f, std::min(silence, overall))) {
      SetLastError(errno ? errno : ETIMEDOUT);
      return false;
    }
    if (f.magic != kMagic) {
      SetLastError(EPROTO);
      return false;
    }
    switch (f.type) {
      case kAccepted:
      case kBusy:
        continue;
      case kResult:
        if (result) *result = static_cast<LRESULT>(f.value);
        return true;
      case kWrongWindow:
        SetLastError(ENOENT);
        return false;
      default:
        SetLastError(ECANCELED);
        return false;
    }
  }
}

LRESULT SendMessageA(const HWND& window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // 0 also stands for failure; a caller who must tell it from a result of 0 needs
  // SendMessageTimeoutA.
  return SendMessageTimeoutA(window, message, wParam, lParam, INFINITE, &result) ? result : 0;
}

}  // namespace qarv::win32
