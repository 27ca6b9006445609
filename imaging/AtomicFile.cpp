/*
 * Writes and copies files so that the destination name only ever shows a complete, synced file:
 * the data goes to a hidden temporary beside it, is fsynced and closed, and only then renamed into
 * place. writeFileAtomically hands the temporary's descriptor to a fill callback, which the data
 * and copy forms build from writeAll and copyAll. PendingFile splits those steps: its constructor
 * makes the synced copy, placeAs gives it a name only if that name is free, and the destructor
 * removes a temporary that was never placed. Failures throw Error with the system's reason.
 */
#include "imaging/AtomicFile.h"

#include "imaging/FrontImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace imaging {
namespace {

std::string systemReason(int error) { return std::strerror(error); }

[[noreturn]] void fail(const std::string& action, const std::string& path, int error) {
  throw Error("Cannot " + action + " \"" + path + "\": " + systemReason(error));
}

// The temporary lives in dest's folder so that the rename never crosses file systems, and
// starts with "." so that a folder listing does not show it.
std::string temporaryNameFor(const std::string& dest) {
  // One generator per thread, seeded once, so threads never share its state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = dest.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? dest : dest.substr(slash + 1);
  char suffix[20];
  // 64 random bits as 16 hex digits plus the terminator fit the 20 bytes.
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "." + name + "." + suffix + ".part";
}

int createTemporary(const std::string& dest, std::string& temporary) {
  // O_EXCL makes a collision with an existing name fail instead of reusing that file; after 16
  // collisions in a row the call gives up with EEXIST.
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporaryNameFor(dest);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail("write", dest, errno);
  }
  fail("write", dest, EEXIST);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& dest) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop advances by what it took and retries on
    // EINTR.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write", dest, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void copyAll(int in, int out, const std::string& source, const std::string& dest) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read", source, errno);
    }
    if (got == 0) return;
    writeAll(out, buffer, static_cast<std::size_t>(got), dest);
  }
}

}  // namespace

void writeFileAtomically(const std::string& dest, const std::function<void(int fd)>& fill) {
  std::string temporary;
  const int fd = createTemporary(dest, temporary);
  // Cleared before close, so a failing close is not followed by a second close in the catch.
  bool open = true;
  try {
    fill(fd);
    // The data reaches the disk before the rename makes the name point at it.
    if (::fsync(fd) != 0) fail("write", dest, errno);
    open = false;
    if (::close(fd) != 0) fail("write", dest, errno);
    if (::rename(temporary.c_str(), dest.c_str()) != 0) fail("write", dest, errno);
  } catch (...) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

void writeFileAtomically(const std::string& dest, const void* data, std::size_t size) {
  writeFileAtomically(dest, [&](int fd) { writeAll(fd, static_cast<const char*>(data), size, dest); });
}

void copyFileAtomically(const std::string& source, const std::string& dest) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("read", source, errno);
  try {
    writeFileAtomically(dest, [&](int out) { copyAll(in, out, source, dest); });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

PendingFile::PendingFile(const std::string& source, const std::string& dest) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("read", source, errno);
  int out = -1;
  try {
    std::string temporary;
    out = createTemporary(dest, temporary);
    // Set only once the temporary exists, so the catch unlinks only a file this constructor
    // created.
    temporary_ = temporary;
    copyAll(in, out, source, dest);
    if (::fsync(out) != 0) fail("write", dest, errno);
    const int closing = out;
    out = -1;
    if (::close(closing) != 0) fail("write", dest, errno);
  } catch (...) {
    if (out >= 0) ::close(out);
    ::close(in);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    throw;
  }
  ::close(in);
}

PendingFile::~PendingFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool PendingFile::placeAs(const std::string& dest) {
  // RENAME_NOREPLACE fails with EEXIST on a taken name; clearing temporary_ keeps the destructor
  // from unlinking the placed file.
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) {
    temporary_.clear();
    return true;
  }
  int error = errno;
  // Some file systems cannot rename without replacing; a hard link fails on an existing name
  // just the same, and the temporary name is then removed with the object.
  if (error == EINVAL || error == ENOSYS) {
    // A successful link leaves temporary_ set, so the destructor removes the temporary name and
    // dest remains the file's only name.
    if (::link(temporary_.c_str(), dest.c_str()) == 0) return true;
    error = errno;
  }
  if (error == EEXIST) return false;
  // Any other error throws; the temporary stays until the destructor.
  fail("write", dest, error);
}

}  // namespace imaging
