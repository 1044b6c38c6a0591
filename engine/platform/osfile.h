// Operating-system layer: files, share modes, byte-range locks, paths and
// directory enumeration over POSIX.
//
// The engine and the update tool write paths the product's way: backslashes
// and any letter case ("Rovalenti22\FileConfig\", "SEmpresas.Dat"). Every
// path handed to this layer goes through ResolvePath, which turns separators
// around and finds each existing component case-insensitively (an exact
// match first), so the same spelling finds the same file on Linux. Text
// reaching this layer is single-byte Windows-1252; names on disk are UTF-8.
//
// Failures are returned as errno values (0 = success); the engine maps them
// to its own error codes (OSErrorToEngineCode).
//
// Paths: '\' and '/' both separate components. A path starting with a
// separator is absolute; any other is relative to the current directory. A
// drive prefix ("C:") has no meaning here and is dropped: "C:\x" is "/x" and
// "C:x" is "x" in the current directory. Text with an embedded NUL is refused
// (EINVAL) by every operation.
//
// Read-only: a file or directory without the owner's write permission is
// read-only, and the layer enforces it itself, also for a process (root) the
// system would let through: a read-only file refuses read-write opens,
// create-always and deletion (EACCES); a read-only directory refuses creating,
// deleting and renaming entries in it (EACCES).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlex::os {

// ---- text and paths --------------------------------------------------------

std::string Cp1252ToUtf8(std::string_view text);
// Characters with no Windows-1252 form, and malformed UTF-8, become '?'.
std::string Utf8ToCp1252(std::string_view text);
// Appends the UTF-8 form of a Unicode code point (one to four bytes).
void AppendUtf8(std::string& out, char32_t codePoint);

// Product-style path (Windows-1252, backslashes, any case) to the UTF-8 path
// on disk. Existing components are matched case-insensitively (exact match
// first); components that do not exist keep the spelling given, so a new
// file is created as it was named. A trailing separator is kept. When several
// entries differ only in letter case and none is spelled exactly as given,
// the lowest in byte order is taken. Entries whose names have no
// Windows-1252 form are never matched case-insensitively.
std::string ResolvePath(std::string_view path);

// Directory part with its trailing separator ("a\b\c.dat" -> "a\b\"), file
// part, extension (with the dot), in the product's spelling; both separators
// are accepted.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);
// Adds a trailing backslash when missing (empty stays empty).
std::string IncludeTrailingBackslash(std::string_view path);

// Case-insensitive (Windows-1252 letters) comparison of names.
int CompareNames(std::string_view a, std::string_view b);
bool SameName(std::string_view a, std::string_view b);
// '*' and '?' wildcards, case-insensitive; "*.*" matches every name, also
// one without a dot.
bool MatchesMask(std::string_view name, std::string_view mask);

// ---- files -----------------------------------------------------------------

enum class Access { Read, ReadWrite };
enum class Share { Exclusive, Shared };

// One open of a file. Share modes are emulated with whole-file flock taken at
// open: an exclusive open fails while any other open exists (this process or
// another) and a shared open fails while another open is exclusive. These are
// independent of the byte-range locks. Movable, not copyable; closes on
// destruction.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Create (truncating an existing file) with read-write access. The file is
  // truncated only after the share lock is taken, so a file held open
  // elsewhere keeps its content (EACCES). A read-only file or a directory is
  // refused (EACCES).
  static int CreateAlways(std::string_view path, Share share, File& out);
  // Access::ReadWrite on a read-only file fails with EACCES, so the caller
  // can fall back to a read-only open. Directories are refused (EACCES).
  static int OpenExisting(std::string_view path, Access access, Share share, File& out);

  bool IsOpen() const { return FFd >= 0; }
  int Close();

  // Positioned I/O; the caller keeps its own positions. Read returns the
  // number of bytes read (short at end of file) or -errno. Writing through a
  // read-only open fails with -EACCES.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, size_t count);
  int Truncate(int64_t size);
  // Sets disk space aside for the bytes offset..offset+length of the file,
  // without changing its content or its size, so that later writes there do
  // not fail for want of space (ENOSPC now instead). 0 where the file system
  // cannot set space aside.
  int Reserve(int64_t offset, int64_t length);
  int64_t Size();  // -errno on failure
  int Flush();

  // Non-blocking byte-range locks: fail at once (EACCES) on conflict.
  // Offsets up to 0x7FFFFFFFFFFFFFFF are accepted, far beyond the end of the
  // file. Overlapping requests conflict also inside this process, through
  // this or any other handle of the same file. A region must have a length
  // (EINVAL otherwise); unlocking needs exactly a region this handle locked
  // (EACCES otherwise). Closing releases the handle's regions. Through a
  // read-only open the region is exclusive inside this process but only
  // shared at the system level (the system gives write locks to writers
  // only), so it conflicts with writers' regions of other processes. A forked
  // child starts with none of its parent's regions.
  int LockRange(uint64_t offset, uint64_t length);
  int UnlockRange(uint64_t offset, uint64_t length);

  const std::string& Path() const { return FPath; }

 private:
  int FFd = -1;
  std::string FPath;  // resolved path on disk
  // A writable open's absolute path, as the change watchers are shown it:
  // found once at the open (the file the descriptor names), not per write.
  std::string FWatchPath;
  uint64_t FDev = 0, FIno = 0;
  bool FWritable = false;
};

// ---- file system -----------------------------------------------------------

struct FileAttributes {
  bool Exists = false;
  bool Directory = false;
  bool ReadOnly = false;  // no write permission
  bool Hidden = false;    // name starts with '.' or is the engine's lock file
  int64_t Size = 0;
  double ModifiedUnix = 0;  // seconds since 1970
};

int GetAttributes(std::string_view path, FileAttributes& out);
int SetReadOnly(std::string_view path, bool readOnly);
bool FileExists(std::string_view path);       // a file, not a directory
bool DirectoryExists(std::string_view path);
int CreateDirectory(std::string_view path);   // one level
int ForceDirectories(std::string_view path);  // every missing level
// Fails with EACCES while a process holds the file open through File, and
// for a read-only file or a directory.
int DeleteFile(std::string_view path);
// Fails when the target exists (EEXIST) or the source is held open (EACCES);
// falls back to copy and delete across file systems. A target that names the
// source in another letter case renames it to that spelling.
int MoveFile(std::string_view from, std::string_view to);
// Copies a whole file with its permissions and modification time;
// failIfExists refuses an existing target (EEXIST). A read-only target, a
// target held open and a source held open exclusively are refused (EACCES).
int CopyFile(std::string_view from, std::string_view to, bool failIfExists);
int RemoveDirectory(std::string_view path);
// Makes the entries of a directory (files created, renamed or removed in it)
// reach the disk (fsync of the directory). Not a change: no watcher sees it.
int FlushDirectory(std::string_view path);

struct FindEntry {
  std::string Name;  // Windows-1252, as on disk
  bool Directory = false;
  bool ReadOnly = false;
  int64_t Size = 0;
  double ModifiedUnix = 0;
};
// Entries of the directory of mask (product-style, e.g. "C:\dir\*.dat")
// whose names match its last component; "." and ".." and hidden entries are
// never listed; directories only when includeDirectories. Sorted by name.
// Names with no Windows-1252 form are not listed (they could not be named
// back). A missing directory gives an empty list.
std::vector<FindEntry> FindFiles(std::string_view mask, bool includeDirectories);

std::string GetCurrentDir();  // product-style, with trailing backslash
int SetCurrentDir(std::string_view path);
std::string GetTempDir();     // product-style, with trailing backslash

// The name of the directory lock file, hidden in listings.
inline constexpr std::string_view kLockFileName = "vorlex.lck";

// Engine error code for an errno value: 11010 not found, 11012 too many
// files, 11013 access denied or in use, 11014 bad handle, 11016 no memory,
// 11023 no device, 11025 not the same device, 11047 anything else.
uint16_t OSErrorToEngineCode(int err);

// ---- watching changes --------------------------------------------------------
//
// Every change this layer is about to make to the file system is first shown
// to the watchers, in the order they were added, with the path on disk it
// changes and, for a rename or a copy, the path on disk the file goes to
// (both absolute and normalised, without a trailing separator). A
// watcher that returns an errno value refuses the change, which then fails
// with that value and is not shown to the later watchers. The change is shown
// after the layer's own checks passed, just before the system call; a change
// that the system then refuses has still been shown. Watchers are added and
// removed while no other thread changes files; without any, a change costs
// one test.
enum class Change : uint8_t {
  Create,           // a file created, or emptied when it exists (CreateAlways)
  Write,            // bytes written into an open file
  Truncate,         // an open file cut or grown
  Reserve,          // disk space set aside for an open file (content and size kept)
  Delete,           // a file removed
  Rename,           // path moves to second
  Copy,             // path copied to second, which is created or replaced
  Attributes,       // the read-only attribute set or cleared
  MakeDirectory,    // one directory level created
  RemoveDirectory,  // an empty directory removed
};

struct ChangeWatcher {
  int (*Watch)(void* context, Change change, const std::string& path, const std::string& second);
  void* Context;
};

// At most eight watchers at a time; AddChangeWatcher returns EBUSY beyond
// that. RemoveChangeWatcher forgets the watcher with the same function and
// context.
int AddChangeWatcher(ChangeWatcher watcher);
void RemoveChangeWatcher(ChangeWatcher watcher);

// ---- processes and threads -------------------------------------------------

void SleepMs(unsigned milliseconds);
uint32_t Random(uint32_t range);  // 0 <= result < range (0 when range is 0)
uint64_t CurrentThreadId();  // the system's thread id (gettid)
int64_t CurrentProcessId();

}  // namespace vorlex::os
