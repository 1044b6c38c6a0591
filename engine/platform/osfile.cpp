// Files, share modes, byte-range locks, paths and directory enumeration over
// POSIX.
#include "engine/platform/osfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "engine/platform/osinternal.h"

namespace vorlex::os {
namespace {

// ---- small helpers -----------------------------------------------------------

// A descriptor closed on every path.
class FdGuard {
 public:
  explicit FdGuard(int fd = -1) : FFd(fd) {}
  ~FdGuard() {
    if (FFd >= 0) ::close(FFd);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  void Reset(int fd) {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd;
};

int Errno() { return errno ? errno : EIO; }

// Resolves a product-style path for a system call. Text with an embedded NUL
// would be cut short by the system, naming another file: it is refused.
int Resolve(std::string_view path, std::string& out) {
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  out = ResolvePath(path);
  if (out.empty()) return ENOENT;
  return 0;
}

std::string ParentOf(const std::string& diskPath) {
  std::string p = diskPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string LastComponent(const std::string& diskPath) {
  std::string p = diskPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool OwnerWritable(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

// Entries of a directory without the owner's write permission are treated as
// unchangeable, also for a process (root) the system would let through.
int CheckParentWritable(const std::string& diskPath) {
  struct stat st;
  if (::stat(ParentOf(diskPath).c_str(), &st) != 0) return Errno();
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return OwnerWritable(st) ? 0 : EACCES;
}

bool IsHiddenName(std::string_view name1252) {
  return (!name1252.empty() && name1252.front() == '.') || SameName(name1252, kLockFileName);
}

double ModifiedSeconds(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// Takes a whole-file share lock without waiting; a conflict reads as a file
// in use.
int TakeShareLock(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EACCES : Errno();
  }
  return 0;
}

// Opens a file that is about to be deleted, renamed or replaced and takes an
// exclusive share lock on it, which fails while any File of any process has
// it open. The returned descriptor keeps the lock until the change is made.
int ProbeNotInUse(const std::string& diskPath, FdGuard& probe) {
  int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Errno();
  FdGuard guard(fd);
  if (int rc = TakeShareLock(fd, LOCK_EX)) return rc;
  probe.Reset(guard.Release());
  return 0;
}

ssize_t WriteAll(int fd, const char* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Copies an open source (whose status is srcStat) to a target path on disk,
// creating it with the spelling given or replacing an existing file. The
// copy keeps the source's permission bits and modification time.
int CopyOpenFile(int src, const struct stat& srcStat, const std::string& to, bool failIfExists) {
  struct stat tst;
  FdGuard dst;
  bool created = false;
  if (::stat(to.c_str(), &tst) == 0) {
    if (failIfExists) return EEXIST;
    if (tst.st_dev == srcStat.st_dev && tst.st_ino == srcStat.st_ino) return EACCES;
    if (!S_ISREG(tst.st_mode) || !OwnerWritable(tst)) return EACCES;
    FdGuard fd(::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) return Errno();
    if (int rc = TakeShareLock(fd.Get(), LOCK_EX)) return rc;
    if (::ftruncate(fd.Get(), 0) != 0) return Errno();
    dst.Reset(fd.Release());
  } else {
    if (errno != ENOENT) return Errno();
    if (int rc = CheckParentWritable(to)) return rc;
    FdGuard fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.Get() < 0) return Errno();
    created = true;
    if (int rc = TakeShareLock(fd.Get(), LOCK_EX)) return rc;
    dst.Reset(fd.Release());
  }

  int rc = 0;
  std::vector<char> buffer(65536);
  off_t pos = 0;
  for (;;) {
    ssize_t n = ::pread(src, buffer.data(), buffer.size(), pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = Errno();
      break;
    }
    if (n == 0) break;
    if (WriteAll(dst.Get(), buffer.data(), static_cast<size_t>(n)) < 0) {
      rc = Errno();
      break;
    }
    pos += n;
  }
  if (rc == 0) {
    const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    ::futimens(dst.Get(), times);
    if (::fchmod(dst.Get(), srcStat.st_mode & 07777) != 0) rc = Errno();
  }
  if (rc != 0 && created) ::unlink(to.c_str());
  return rc;
}

// ---- change watchers ----------------------------------------------------------

constexpr int kMaxWatchers = 8;
ChangeWatcher gWatchers[kMaxWatchers];
std::atomic<int> gWatcherCount{0};

// The absolute, normalised form of a path on disk, as watchers see it.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  // Most paths already are (files are opened by their resolved path).
  if (path.front() == '/' && path.back() != '/' && path.find("/.") == std::string::npos &&
      path.find("//") == std::string::npos)
    return path;
  std::filesystem::path p(path);
  if (!p.is_absolute()) {
    std::error_code ec;
    p = std::filesystem::current_path(ec) / p;
  }
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Shows a change to the watchers, its paths absolute already; the errno
// value of the first that refuses it, else 0.
int AnnounceAbsolute(Change change, const std::string& absolutePath, const std::string& second = std::string()) {
  const int count = gWatcherCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (int rc = gWatchers[i].Watch(gWatchers[i].Context, change, absolutePath, second)) return rc;
  }
  return 0;
}

// The same for paths as the caller gave them.
int Announce(Change change, const std::string& path, const std::string& second = std::string()) {
  if (gWatcherCount.load(std::memory_order_acquire) == 0) return 0;
  return AnnounceAbsolute(change, Absolute(path), Absolute(second));
}

// ---- process-wide state --------------------------------------------------------

// Byte-range locks held by this process, per file (device, inode). The system's
// locks do not conflict with themselves inside one process (nor through one
// descriptor), so every request is checked here first.
struct HeldRegion {
  uint64_t First, Last;  // inclusive
  int Owner;             // descriptor of the File that holds it
};
using FileKey = std::pair<uint64_t, uint64_t>;

struct ProcessState {
  std::mutex LocksMutex;
  std::map<FileKey, std::vector<HeldRegion>> Locks;
  std::mutex RandomMutex;
  std::mt19937 Generator;

  void Seed() {
    std::random_device device;
    std::seed_seq seq{device(), device(), static_cast<unsigned>(::getpid()),
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    Generator.seed(seq);
  }

  ProcessState() {
    Seed();
    // A forked child starts with no locks of its own (those listed belong to
    // the parent's opens) and with its own random sequence.
    ::pthread_atfork(
        [] {
          Instance().LocksMutex.lock();
          Instance().RandomMutex.lock();
        },
        [] {
          Instance().RandomMutex.unlock();
          Instance().LocksMutex.unlock();
        },
        [] {
          ProcessState& s = Instance();
          s.Locks.clear();
          s.Seed();
          s.RandomMutex.unlock();
          s.LocksMutex.unlock();
        });
  }

  static ProcessState& Instance() {
    static ProcessState* state = new ProcessState();  // never destroyed: used until exit
    return *state;
  }
};

// The system-level form of a region: offsets beyond what off_t can express
// are locked to the end of every possible file.
struct flock SystemRegion(short type, uint64_t first, uint64_t last) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(first);
  fl.l_len = last >= static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<off_t>(last - first + 1);
  fl.l_pid = 0;
  return fl;
}

int SetSystemLock(int fd, struct flock fl) {
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? EACCES : Errno();
  }
  return 0;
}

// Validates a lock request and gives its inclusive bounds.
int RegionBounds(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& last) {
  if (length == 0 || offset > static_cast<uint64_t>(INT64_MAX) || length - 1 > UINT64_MAX - offset)
    return EINVAL;
  first = offset;
  last = offset + (length - 1);
  return 0;
}

}  // namespace

// ---- paths -------------------------------------------------------------------

std::string ResolvePath(std::string_view path) {
  bool absolute, trailing;
  std::vector<std::string> parts = SplitPath(path, absolute, trailing);
  std::string out = absolute ? "/" : "";
  bool parentExists = true;  // later components are only looked up in a directory that exists
  for (const std::string& part : parts) {
    std::string name = Cp1252ToUtf8(part);
    if (parentExists && part != "." && part != "..") {
      struct stat st;
      std::string exact = out + name;
      if (::lstat(exact.c_str(), &st) != 0) {
        parentExists = false;
        if (errno == ENOENT) {
          // No exact spelling: take the entry with the same name in another
          // letter case (the lowest in byte order when several exist).
          std::string best;
          if (DIR* dir = ::opendir(out.empty() ? "." : out.c_str())) {
            std::string entry1252;
            while (struct dirent* e = ::readdir(dir)) {
              std::string_view entry = e->d_name;
              if (entry == "." || entry == "..") continue;
              if (!Utf8ToCp1252Exact(entry, entry1252) || !SameName(entry1252, part)) continue;
              if (best.empty() || entry < best) best = entry;
            }
            ::closedir(dir);
          }
          if (!best.empty()) {
            name = best;
            parentExists = true;
          }
        }
      }
    }
    out += name;
    out += '/';
  }
  if (!out.empty() && out != "/" && !trailing) out.pop_back();
  return out;
}

// ---- File --------------------------------------------------------------------

File::~File() { Close(); }

File::File(File&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)),
      FPath(std::move(other.FPath)),
      FWatchPath(std::move(other.FWatchPath)),
      FDev(other.FDev),
      FIno(other.FIno),
      FWritable(other.FWritable) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = std::exchange(other.FFd, -1);
    FPath = std::move(other.FPath);
    FWatchPath = std::move(other.FWatchPath);
    FDev = other.FDev;
    FIno = other.FIno;
    FWritable = other.FWritable;
  }
  return *this;
}

int File::CreateAlways(std::string_view path, Share share, File& out) {
  out.Close();
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::stat(disk.c_str(), &st) == 0) {
    // Replacing: a read-only file or a directory is refused.
    if (!S_ISREG(st.st_mode) || !OwnerWritable(st)) return EACCES;
  } else {
    if (errno != ENOENT) return Errno();
    if (int rc = CheckParentWritable(disk)) return rc;
  }
  if (int rc = Announce(Change::Create, disk)) return rc;
  int fd = ::open(disk.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return errno == EISDIR ? EACCES : Errno();
  FdGuard guard(fd);
  if (::fstat(fd, &st) != 0) return Errno();
  if (!S_ISREG(st.st_mode)) return EACCES;
  // The share lock is taken before truncating, so a file someone else holds
  // open keeps its content.
  if (int rc = TakeShareLock(fd, share == Share::Exclusive ? LOCK_EX : LOCK_SH)) return rc;
  if (::ftruncate(fd, 0) != 0) return Errno();
  out.FFd = guard.Release();
  out.FPath = disk;
  out.FWatchPath = Absolute(disk);
  out.FDev = st.st_dev;
  out.FIno = st.st_ino;
  out.FWritable = true;
  return 0;
}

int File::OpenExisting(std::string_view path, Access access, Share share, File& out) {
  out.Close();
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(disk.c_str(), flags);
  if (fd < 0) return errno == EISDIR ? EACCES : Errno();
  FdGuard guard(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Errno();
  if (!S_ISREG(st.st_mode)) return EACCES;
  // A file without the owner's write permission carries the read-only
  // attribute: no read-write open, even where the system would allow one.
  if (access == Access::ReadWrite && !OwnerWritable(st)) return EACCES;
  if (int rc = TakeShareLock(fd, share == Share::Exclusive ? LOCK_EX : LOCK_SH)) return rc;
  out.FFd = guard.Release();
  out.FPath = disk;
  if (access == Access::ReadWrite) out.FWatchPath = Absolute(disk);
  out.FDev = st.st_dev;
  out.FIno = st.st_ino;
  out.FWritable = access == Access::ReadWrite;
  return 0;
}

int File::Close() {
  if (FFd < 0) return 0;
  {
    ProcessState& state = ProcessState::Instance();
    std::lock_guard<std::mutex> hold(state.LocksMutex);
    auto it = state.Locks.find({FDev, FIno});
    if (it != state.Locks.end()) {
      auto& regions = it->second;
      for (const HeldRegion& r : regions)
        if (r.Owner == FFd) SetSystemLock(FFd, SystemRegion(F_UNLCK, r.First, r.Last));
      std::erase_if(regions, [this](const HeldRegion& r) { return r.Owner == FFd; });
      if (regions.empty()) state.Locks.erase(it);
    }
  }
  int rc = ::close(std::exchange(FFd, -1)) == 0 ? 0 : Errno();
  FPath.clear();
  FWatchPath.clear();
  FDev = FIno = 0;
  FWritable = false;
  return rc;
}

int64_t File::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (FFd < 0) return -EBADF;
  if (offset < 0) return -EINVAL;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(FFd, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -Errno();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::WriteAt(int64_t offset, const void* buffer, size_t count) {
  if (FFd < 0) return -EBADF;
  if (!FWritable) return -EACCES;
  if (offset < 0) return -EINVAL;
  if (int rc = AnnounceAbsolute(Change::Write, FWatchPath)) return -rc;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(FFd, static_cast<const char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -Errno();
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int File::Truncate(int64_t size) {
  if (FFd < 0) return EBADF;
  if (!FWritable) return EACCES;
  if (size < 0) return EINVAL;
  if (int rc = AnnounceAbsolute(Change::Truncate, FWatchPath)) return rc;
  return ::ftruncate(FFd, size) == 0 ? 0 : Errno();
}

int File::Reserve(int64_t offset, int64_t length) {
  if (FFd < 0) return EBADF;
  if (!FWritable) return EACCES;
  if (offset < 0) return EINVAL;
  if (length <= 0) return 0;
  if (int rc = AnnounceAbsolute(Change::Reserve, FWatchPath)) return rc;
  while (::fallocate(FFd, FALLOC_FL_KEEP_SIZE, offset, length) != 0) {
    if (errno == EINTR) continue;
    return (errno == EOPNOTSUPP || errno == ENOSYS) ? 0 : Errno();
  }
  return 0;
}

int64_t File::Size() {
  if (FFd < 0) return -EBADF;
  struct stat st;
  if (::fstat(FFd, &st) != 0) return -Errno();
  return st.st_size;
}

int File::Flush() {
  if (FFd < 0) return EBADF;
  return ::fsync(FFd) == 0 ? 0 : Errno();
}

int File::LockRange(uint64_t offset, uint64_t length) {
  if (FFd < 0) return EBADF;
  uint64_t first, last;
  if (int rc = RegionBounds(offset, length, first, last)) return rc;
  ProcessState& state = ProcessState::Instance();
  std::lock_guard<std::mutex> hold(state.LocksMutex);
  auto& regions = state.Locks[{FDev, FIno}];
  for (const HeldRegion& r : regions)
    if (r.First <= last && first <= r.Last) return EACCES;
  // A read-only descriptor cannot hold a write lock; its regions are still
  // exclusive inside this process and against read-write holders elsewhere.
  int rc = SetSystemLock(FFd, SystemRegion(FWritable ? F_WRLCK : F_RDLCK, first, last));
  if (rc == 0) regions.push_back({first, last, FFd});
  if (regions.empty()) state.Locks.erase({FDev, FIno});
  return rc;
}

int File::UnlockRange(uint64_t offset, uint64_t length) {
  if (FFd < 0) return EBADF;
  uint64_t first, last;
  if (int rc = RegionBounds(offset, length, first, last)) return rc;
  ProcessState& state = ProcessState::Instance();
  std::lock_guard<std::mutex> hold(state.LocksMutex);
  auto it = state.Locks.find({FDev, FIno});
  if (it == state.Locks.end()) return EACCES;
  auto& regions = it->second;
  auto held = std::find_if(regions.begin(), regions.end(), [&](const HeldRegion& r) {
    return r.First == first && r.Last == last && r.Owner == FFd;
  });
  if (held == regions.end()) return EACCES;
  // Regions of one process never overlap, so this releases exactly this one.
  int rc = SetSystemLock(FFd, SystemRegion(F_UNLCK, first, last));
  regions.erase(held);
  if (regions.empty()) state.Locks.erase(it);
  return rc;
}

// ---- file system -------------------------------------------------------------

int GetAttributes(std::string_view path, FileAttributes& out) {
  out = {};
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::stat(disk.c_str(), &st) != 0) return Errno();
  out.Exists = true;
  out.Directory = S_ISDIR(st.st_mode);
  out.ReadOnly = !OwnerWritable(st);
  out.Hidden = IsHiddenName(Utf8ToCp1252(LastComponent(disk)));
  out.Size = out.Directory ? 0 : st.st_size;
  out.ModifiedUnix = ModifiedSeconds(st);
  return 0;
}

int SetReadOnly(std::string_view path, bool readOnly) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::stat(disk.c_str(), &st) != 0) return Errno();
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (int rc = Announce(Change::Attributes, disk)) return rc;
  return ::chmod(disk.c_str(), mode) == 0 ? 0 : Errno();
}

bool FileExists(std::string_view path) {
  FileAttributes a;
  return GetAttributes(path, a) == 0 && !a.Directory;
}

bool DirectoryExists(std::string_view path) {
  FileAttributes a;
  return GetAttributes(path, a) == 0 && a.Directory;
}

int CreateDirectory(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::stat(disk.c_str(), &st) == 0) return EEXIST;
  if (int rc = CheckParentWritable(disk)) return rc;
  if (int rc = Announce(Change::MakeDirectory, disk)) return rc;
  return ::mkdir(disk.c_str(), 0777) == 0 ? 0 : Errno();
}

int ForceDirectories(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  if (disk.back() != '/') disk += '/';
  for (size_t slash = disk.find('/', 1); slash != std::string::npos; slash = disk.find('/', slash + 1)) {
    std::string level = disk.substr(0, slash);
    struct stat st;
    if (::stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (errno != ENOENT) return Errno();
    if (int rc = CheckParentWritable(level)) return rc;
    if (int rc = Announce(Change::MakeDirectory, level)) return rc;
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return Errno();
  }
  return 0;
}

int DeleteFile(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::lstat(disk.c_str(), &st) != 0) return Errno();
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (!S_ISLNK(st.st_mode) && !OwnerWritable(st)) return EACCES;
  if (int rc = CheckParentWritable(disk)) return rc;
  FdGuard probe;
  if (S_ISREG(st.st_mode))
    if (int rc = ProbeNotInUse(disk, probe)) return rc;
  if (int rc = Announce(Change::Delete, disk)) return rc;
  return ::unlink(disk.c_str()) == 0 ? 0 : Errno();
}

int MoveFile(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (int rc = Resolve(from, src)) return rc;
  if (int rc = Resolve(to, dst)) return rc;
  struct stat sst, dstat;
  if (::lstat(src.c_str(), &sst) != 0) return Errno();
  if (::lstat(dst.c_str(), &dstat) == 0) {
    if (dstat.st_dev != sst.st_dev || dstat.st_ino != sst.st_ino || dst != src) return EEXIST;
    // The target found the source itself in another letter case: a rename
    // that only changes the spelling.
    bool absolute, trailing;
    std::vector<std::string> parts = SplitPath(to, absolute, trailing);
    std::string spelled = parts.empty() ? std::string() : Cp1252ToUtf8(parts.back());
    if (spelled.empty() || spelled == LastComponent(src)) return 0;
    std::string parent = ParentOf(src);
    dst = (parent == "/" ? "/" : parent + "/") + spelled;
  } else if (errno != ENOENT) {
    return Errno();
  }
  if (int rc = CheckParentWritable(src)) return rc;
  if (int rc = CheckParentWritable(dst)) return rc;
  FdGuard probe;
  if (S_ISREG(sst.st_mode))
    if (int rc = ProbeNotInUse(src, probe)) return rc;
  if (int rc = Announce(Change::Rename, src, dst)) return rc;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int rc = Errno();
  if (rc == EINVAL || rc == ENOSYS) {
    // A file system without the no-replace flag: the target was checked
    // above.
    rc = ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : Errno();
  }
  if (rc != EXDEV || !S_ISREG(sst.st_mode)) return rc;
  // Another file system: copy, then remove the source (or the copy, when the
  // source cannot go).
  if (int copyRc = CopyOpenFile(probe.Get(), sst, dst, true)) return copyRc;
  if (::unlink(src.c_str()) != 0) {
    rc = Errno();
    ::unlink(dst.c_str());
    return rc;
  }
  return 0;
}

int CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string src, dst;
  if (int rc = Resolve(from, src)) return rc;
  if (int rc = Resolve(to, dst)) return rc;
  FdGuard fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) return Errno();
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return Errno();
  if (!S_ISREG(st.st_mode)) return EACCES;
  // Reading shares the source with other readers but not with an exclusive
  // holder.
  if (int rc = TakeShareLock(fd.Get(), LOCK_SH)) return rc;
  if (failIfExists && ::access(dst.c_str(), F_OK) == 0) return EEXIST;
  if (int rc = Announce(Change::Copy, src, dst)) return rc;
  return CopyOpenFile(fd.Get(), st, dst, failIfExists);
}

int RemoveDirectory(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  struct stat st;
  if (::lstat(disk.c_str(), &st) != 0) return Errno();
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (int rc = CheckParentWritable(disk)) return rc;
  if (int rc = Announce(Change::RemoveDirectory, disk)) return rc;
  return ::rmdir(disk.c_str()) == 0 ? 0 : Errno();
}

int FlushDirectory(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  FdGuard fd(::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  if (fd.Get() < 0) return Errno();
  while (::fsync(fd.Get()) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a directory; their entries are as
    // durable as they get.
    return (errno == EINVAL || errno == EROFS) ? 0 : Errno();
  }
  return 0;
}

std::vector<FindEntry> FindFiles(std::string_view mask, bool includeDirectories) {
  std::vector<FindEntry> found;
  std::string pattern = ExtractFileName(mask);
  std::string dirPart = ExtractFilePath(mask);
  if (pattern.empty() || pattern.find('\0') != std::string::npos ||
      dirPart.find('\0') != std::string::npos)
    return found;
  std::string dir = dirPart.empty() ? std::string() : ResolvePath(dirPart);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!handle) return found;
  std::string name;
  while (struct dirent* e = ::readdir(handle)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // A name with no Windows-1252 spelling could not be named back.
    if (!Utf8ToCp1252Exact(entry, name) || IsHiddenName(name) || !MatchesMask(name, pattern)) continue;
    struct stat st;
    if (::stat((dir + std::string(entry)).c_str(), &st) != 0) continue;
    bool isDir = S_ISDIR(st.st_mode);
    if (isDir && !includeDirectories) continue;
    found.push_back({name, isDir, !OwnerWritable(st), isDir ? 0 : st.st_size, ModifiedSeconds(st)});
  }
  ::closedir(handle);
  std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) {
    int c = CompareNames(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  return found;
}

std::string GetCurrentDir() {
  std::string buffer(PATH_MAX, '\0');
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return IncludeTrailingBackslash(ToProductPath(buffer));
}

int SetCurrentDir(std::string_view path) {
  std::string disk;
  if (int rc = Resolve(path, disk)) return rc;
  return ::chdir(disk.c_str()) == 0 ? 0 : Errno();
}

std::string GetTempDir() {
  std::string dir = "/tmp";
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && *env == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
  return IncludeTrailingBackslash(ToProductPath(dir));
}

uint16_t OSErrorToEngineCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return 11010;
    case EMFILE:
    case ENFILE:
      return 11012;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EEXIST:
    case EAGAIN:
    case EROFS:
    case ETXTBSY:
      return 11013;
    case EBADF:
      return 11014;
    case ENOMEM:
      return 11016;
    case ENODEV:
    case ENXIO:
      return 11023;
    case EXDEV:
      return 11025;
    default:
      return 11047;
  }
}

// ---- change watchers -----------------------------------------------------------

int AddChangeWatcher(ChangeWatcher watcher) {
  const int count = gWatcherCount.load(std::memory_order_relaxed);
  if (count >= kMaxWatchers) return EBUSY;
  gWatchers[count] = watcher;
  gWatcherCount.store(count + 1, std::memory_order_release);
  return 0;
}

void RemoveChangeWatcher(ChangeWatcher watcher) {
  int count = gWatcherCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (gWatchers[i].Watch != watcher.Watch || gWatchers[i].Context != watcher.Context) continue;
    for (int j = i; j + 1 < count; ++j) gWatchers[j] = gWatchers[j + 1];
    gWatcherCount.store(--count, std::memory_order_release);
    return;
  }
}

// ---- processes and threads ---------------------------------------------------

void SleepMs(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t Random(uint32_t range) {
  if (range == 0) return 0;
  ProcessState& state = ProcessState::Instance();
  std::lock_guard<std::mutex> hold(state.RandomMutex);
  return std::uniform_int_distribution<uint32_t>(0, range - 1)(state.Generator);
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

int64_t CurrentProcessId() { return ::getpid(); }

}  // namespace vorlex::os
