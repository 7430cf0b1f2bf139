#include "file_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clustering/out_of_memory.hpp"

namespace orvane {

namespace {

// A file descriptor read a block at a time: pipes, FIFOs, terminals, and
// regular files that cannot be mapped.
class DescriptorBytes final : public BufferedSource {
 public:
  explicit DescriptorBytes(int fd) : BufferedSource(MemoryBytes::kFileBlockBytes), fd_(fd) {}
  int error() const override { return error_; }

 private:
  long fill(unsigned char* to, std::size_t most) override {
    for (;;) {
      const ssize_t n = ::read(fd_, to, most);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Left non-blocking by whoever opened it: wait for the writer.
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      error_ = errno == 0 ? EIO : errno;
      return -1;
    }
  }

  int fd_;
  int error_ = 0;
};

// A regular file mapped whole, read up to the size it had when it was
// mapped, in blocks of kMappedBlockBytes; the pages of each block leave the
// process when the next is handed out, whatever the scanner was doing in it
// (the scanner releases pages only where a candidate starts, which a file
// of blanks or a candidate of gigabytes gives it no chance to do). The
// mapping is placed at the start of a reservation of zero pages one page
// longer than the file, so the loads that reach past its last byte stay
// inside readable memory, and those past a block's end read the next
// block's bytes. This saves the copy of every byte that read() makes, which
// on large files is a good part of the reading.
//
// Should another process truncate the file while it is mapped, the pages
// past its new end no longer exist and reading them raises SIGBUS (so does
// a failing disk); the handler maps zero pages there instead, so the reading
// goes on to some stop, and the read is then reported as failed.
class MappedFile final : public ByteSource {
 public:
  explicit MappedFile(const FileSourceHooks& hooks) : hooks_(hooks) {}

  // False when the file cannot be mapped so (the caller then reads it).
  bool map(int fd, std::size_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || size == 0 || size > SIZE_MAX - 2 * static_cast<std::size_t>(page))
      return false;
    page_ = static_cast<std::size_t>(page);
    reserved_ = (size + page_ - 1) / page_ * page_ + page_;
    void* region = ::mmap(nullptr, reserved_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return false;
    void* file = ::mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (file == MAP_FAILED) {
      ::munmap(region, reserved_);
      return false;
    }
    ::madvise(region, size, MADV_SEQUENTIAL);
    base_ = released_ = static_cast<unsigned char*>(region);
    size_ = size;
    return true;
  }
  ~MappedFile() override {
    if (base_ != nullptr) ::munmap(base_, reserved_);
  }

  ByteBlock next() override {
    if (handedOut_ == size_) return {};
    // The blocks handed out before will not be read again.
    release(base_ + handedOut_);
    const std::size_t n = std::min(kMappedBlockBytes, size_ - handedOut_);
    const ByteBlock block{base_ + handedOut_, base_ + handedOut_ + n};
    handedOut_ += n;
    return block;
  }
  int error() const override { return faulted() ? EIO : 0; }

  // The pages before `before` leave the process.
  void release(const unsigned char* before) override {
    auto* to = base_ + static_cast<std::size_t>(before - base_) / page_ * page_;
    if (to <= released_) return;
    ::madvise(released_, static_cast<std::size_t>(to - released_), MADV_DONTNEED);
    released_ = to;
    if (hooks_.released != nullptr) {
      hooks_.released(static_cast<std::uint64_t>(to - base_), hooks_.context);
    }
  }

  // Runs scan() under the SIGBUS handler described above; the handler
  // before it comes back however scan() ends.
  template <class Scan>
  void guarded(Scan scan) {
    struct sigaction action = {};
    action.sa_sigaction = &MappedFile::onBus;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    guardedBegin_ = base_;
    guardedEnd_ = base_ + reserved_;
    guardedPage_ = page_;
    faults_ = 0;
    struct Restore {
      struct sigaction previous = {};
      bool installed = false;
      ~Restore() {
        if (installed) ::sigaction(SIGBUS, &previous, nullptr);
        guardedBegin_ = guardedEnd_ = nullptr;
      }
    } restore;
    restore.installed = ::sigaction(SIGBUS, &action, &restore.previous) == 0;
    scan();
  }
  bool faulted() const { return faults_ != 0; }

 private:
  static void onBus(int, siginfo_t* info, void*) {
    auto* at = static_cast<unsigned char*>(info->si_addr);
    if (at < guardedBegin_ || at >= guardedEnd_) {
      // Not ours: die of the signal as without the handler.
      ::signal(SIGBUS, SIG_DFL);
      ::raise(SIGBUS);
      return;
    }
    auto* from =
        guardedBegin_ + static_cast<std::size_t>(at - guardedBegin_) / guardedPage_ * guardedPage_;
    ::mmap(from, static_cast<std::size_t>(guardedEnd_ - from), PROT_READ,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    faults_ = 1;
  }

  const FileSourceHooks& hooks_;
  unsigned char* base_ = nullptr;
  unsigned char* released_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;
  std::size_t page_ = 4096;
  std::size_t handedOut_ = 0;  // the bytes before this have been handed out
  static inline unsigned char* guardedBegin_ = nullptr;
  static inline unsigned char* guardedEnd_ = nullptr;
  static inline std::size_t guardedPage_ = 4096;
  static inline volatile sig_atomic_t faults_ = 0;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file's modification and status-change times are those of
// `before` (macOS names the fields apart from POSIX).
bool sameTimes(const struct stat& now, const struct stat& before) {
#if defined(__APPLE__)
  return sameTime(now.st_mtimespec, before.st_mtimespec) &&
         sameTime(now.st_ctimespec, before.st_ctimespec);
#else
  return sameTime(now.st_mtim, before.st_mtim) && sameTime(now.st_ctim, before.st_ctim);
#endif
}

// A regular file that was written between its opening (`atOpen`) and the
// end of the reading: what was read may mix bytes of before and after, so
// it is not a state the file was ever in. Every write sets the file's
// modification and status-change times, so a change of either, or of the
// size, shows one; the status-change time also moves when a writer puts
// the modification time back, and when the owner or the permissions
// change, which then fails the read too. A write within the file system's
// timestamp granularity of the change before the opening (a few
// milliseconds; seconds on some file systems) that keeps the size goes
// unseen. The descriptor holds the file it opened: a file renamed over the
// name meanwhile is a new file, and this one is read whole as it is. An
// append fails the read too: it cannot be told apart from a rewrite that
// leaves the file longer.
void failIfChanged(int fd, const struct stat& atOpen, CandidatesRead& read) {
  struct stat now = {};
  if (::fstat(fd, &now) != 0) return;
  ReadStop why;
  if (now.st_size < atOpen.st_size) {
    why = ReadStop::fileShrank;
  } else if (now.st_size != atOpen.st_size || !sameTimes(now, atOpen)) {
    why = ReadStop::fileChanged;
  } else {
    return;
  }
  read.stop = why;
  read.error = 0;
  read.stopToken = StopToken{};
}

// Whether a regular file of `size` bytes is mapped rather than read through
// a buffer of one block. A mapping holds as much address space as the file
// is long, beside what the run allocates, so under a limit on it (ulimit
// -v) the mapping could leave the run too little where the buffer would
// not: there only a file whose mapping takes no more than the buffer is
// mapped, and a larger one is read at the cost of the copy. Without a
// limit a mapping costs the run nothing it could allocate (a read-only
// private mapping is not charged against the system's commitments either).
bool mapsBetter(std::uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return false;
  struct rlimit limit = {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // The mapping's reservation: the file's pages and one more.
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 &&
         size + 2 * static_cast<std::uint64_t>(page) <= MemoryBytes::kFileBlockBytes + kBlockSlack;
}

}  // namespace

namespace {

// Opens the named file and hands its bytes to scan(source), recording in
// `read` why it could not be opened or why reading failed.
template <class Scan>
void readFile(const char* filename, const FileSourceHooks& hooks, CandidatesRead& read, Scan scan) {
  const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read.stop = ReadStop::openFailed;
    read.error = errno;
    return;
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closing{fd};
  struct stat status = {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const std::uint64_t size = regular ? static_cast<std::uint64_t>(status.st_size) : 0;
  MappedFile mapped(hooks);
  if (mapsBetter(size) && mapped.map(fd, static_cast<std::size_t>(size))) {
    if (hooks.beforeScan != nullptr) hooks.beforeScan(fd, hooks.context);
    mapped.guarded([&] { scan(mapped); });
  } else {
    if (hooks.beforeScan != nullptr) hooks.beforeScan(fd, hooks.context);
    DescriptorBytes bytes(fd);
    scan(bytes);
  }
  if (regular) failIfChanged(fd, status, read);
}

}  // namespace

CandidatesRead readCandidates(const char* filename, std::uint32_t nClusterings,
                              std::uint32_t nItems, const FileSourceHooks& hooks) {
  // Allocate first, as the table exists before the file is opened.
  CandidatesRead read = allocateCandidates(nClusterings, nItems);
  readFile(filename, hooks, read, [&](ByteSource& source) { scanCandidates(source, read); });
  return read;
}

PartitionsRead readPartitions(const char* filename, std::uint32_t nClusterings,
                              std::uint32_t nItems, const FileSourceHooks& hooks) {
  // Allocate first: the room for every candidate's ids exists before the
  // file is opened.
  PartitionsRead streamed = PartitionsRead::allocate(nClusterings, nItems);
  readFile(filename, hooks, streamed.read, [&](ByteSource& source) { streamed.scan(source); });
  return streamed;
}

PartitionsRead readPartitionsInferringCounts(const char* filename, CountsInferred& counts,
                                             const FileSourceHooks& hooks) {
  PartitionsRead partitions;
  counts = CountsInferred{};
  readFile(filename, hooks, counts.scan, [&](ByteSource& source) {
    // One block (a mapped file), or every block of a pipe gathered, each
    // copied before the next overwrites it.
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::vector<unsigned char> gathered;
    if (dynamic_cast<BufferedSource*>(&source) != nullptr) {
      for (ByteBlock block = source.next(); !block.empty(); block = source.next())
        gathered.insert(gathered.end(), block.begin, block.end);
      data = gathered.data();
      size = gathered.size();
    } else {
      const ByteBlock block = source.next();
      data = block.begin;
      size = static_cast<std::size_t>(block.end - block.begin);
    }
    const int error = source.error();
    if (error == 0) {
      counts = inferCounts(reinterpret_cast<const char*>(data), size);
      if (counts.outcome == CountsInferred::Outcome::counted) {
        try {
          partitions = readPartitionsFromBytes(reinterpret_cast<const char*>(data), size,
                                               counts.nClusterings(), counts.nItems);
        } catch (const OutOfMemory&) {
          throw;
        } catch (const std::bad_alloc&) {
          // The room for every candidate's ids, as readPartitions reports it.
          throw OutOfMemory(Allocation::clusteringTable);
        }
      }
    }
    // A read error, before the counting or met by it (a mapped page that
    // failed), leaves nothing read.
    if (error != 0 || source.error() != 0) {
      counts.outcome = CountsInferred::Outcome::unreadable;
      counts.scan.stop = ReadStop::readFailed;
      counts.scan.error = error != 0 ? error : source.error();
      partitions = PartitionsRead{};
    }
  });
  if (counts.scan.stop == ReadStop::fileShrank) {
    counts.outcome = CountsInferred::Outcome::unreadable;
    partitions = PartitionsRead{};
  }
  return partitions;
}

}  // namespace orvane
