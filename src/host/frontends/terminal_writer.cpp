#include "host/frontends/terminal_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace fliplay::host {

namespace {

// Interrupts the worker's blocking write when the writer stops: a signal only the worker takes.
constexpr int kStopSignal = SIGURG;

void OnStopSignal(int) {}

// A description of the terminal of the worker's own, that blocks: a write then sleeps until the
// terminal has taken all of it, where waiting for room after each part costs a wake-up and two
// calls more (a picture is some thirty times what a pseudo-terminal holds). -1 where there is
// none (not a terminal, no /proc).
int OpenBlockingWriter(int fd) {
  if (!isatty(fd)) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Opened without blocking (a line without carrier), then made blocking.
  const int own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (own < 0) return -1;
  const int flags = fcntl(own, F_GETFL);
  if (flags < 0 || fcntl(own, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(own);
    return -1;
  }
  return own;
}

}  // namespace

TerminalWriter::TerminalWriter(int fd, Draw draw, std::function<void()> gone, std::function<bool()> mayChangeMode)
    : fd_(fd), draw_(std::move(draw)), gone_(std::move(gone)), mayChangeMode_(std::move(mayChangeMode)) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  writeFd_ = OpenBlockingWriter(fd_);
  if (writeFd_ >= 0) {
    struct sigaction action{};
    action.sa_handler = OnStopSignal;  // no SA_RESTART: the write ends with what it has written
    sigemptyset(&action.sa_mask);
    sigaction(kStopSignal, &action, nullptr);
  }
  // Signals are the main thread's: it turns them into a stop at its next poll.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  worker_ = std::thread([this] {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, kStopSignal);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    Run();
    const std::lock_guard lock(mutex_);
    finished_ = true;
    idle_.notify_all();
  });
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

TerminalWriter::~TerminalWriter() {
  Stop();
  if (writeFd_ >= 0) close(writeFd_);
}

void TerminalWriter::Text(std::string text) {
  if (text.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Item{std::move(text), nullptr, false, std::nullopt});
  }
  wake_.notify_one();
}

void TerminalWriter::Mode(const termios& mode) {
  {
    const std::lock_guard lock(mutex_);
    Item item;
    item.mode = mode;
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
}

void TerminalWriter::Show(const Picture& picture, bool whole) {
  {
    const std::lock_guard lock(mutex_);
    if (!last_) last_ = std::make_unique<PictureCopy>();
    std::copy(picture.pixels.begin(), picture.pixels.end(), last_->pixels.begin());
    last_->dac = picture.dac;
    if (!queue_.empty() && queue_.back().picture) {
      // The terminal has not taken the one before: this one takes its place.
      Item& waiting = queue_.back();
      *waiting.picture = *last_;
      waiting.whole = waiting.whole || whole;
      ++replaced_;
      return;
    }
    queue_.push_back(Item{{}, std::make_unique<PictureCopy>(*last_), whole, std::nullopt});
  }
  wake_.notify_one();
}

void TerminalWriter::Redraw() {
  std::unique_ptr<PictureCopy> copy;
  {
    const std::lock_guard lock(mutex_);
    if (!last_) return;
    copy = std::make_unique<PictureCopy>(*last_);
  }
  Show(copy->View(), true);
}

bool TerminalWriter::Drain(int milliseconds) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                        [this] { return (queue_.empty() && !busy_) || hungUp_ || stop_; });
}

void TerminalWriter::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (!worker_.joinable()) return;
  if (writeFd_ >= 0) {
    // A write it is in ends at the signal; one it was about to begin, at the next.
    std::unique_lock lock(mutex_);
    while (!finished_) {
      pthread_kill(worker_.native_handle(), kStopSignal);
      idle_.wait_for(lock, std::chrono::milliseconds(10), [this] { return finished_; });
    }
  }
  worker_.join();
}

void TerminalWriter::Run() {
  std::string out;
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      idle_.notify_all();
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    if (hungUp_) continue;
    if (item.picture) {
      out.clear();
      draw_(item.picture->View(), item.whole, out);
      ++drawn_;
      WriteAll(out);
    } else if (item.mode) {
      // Everything before it has gone through the line discipline already: the change applies
      // from here exactly.
      if (!mayChangeMode_ || mayChangeMode_()) {
        if (tcsetattr(fd_, TCSANOW, &*item.mode) == 0) {
          ownNewlines_ = !(item.mode->c_oflag & OPOST) && (item.mode->c_oflag & ONLCR);
        }
      }
    } else if (ownNewlines_ && item.text.find('\n') != std::string::npos) {
      translated_.clear();
      for (const char c : item.text) {
        if (c == '\n') translated_ += '\r';
        translated_ += c;
      }
      WriteAll(translated_);
    } else {
      WriteAll(item.text);
    }
  }
}

void TerminalWriter::WriteAll(std::string_view bytes) {
  while (!bytes.empty() && !stop_ && !hungUp_) {
    const ssize_t n = write(writeFd_ >= 0 ? writeFd_ : fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      bytes_ += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The terminal is slow (and the writer has no blocking description of its own): wait for
      // room, looking at the stop now and then.
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 50) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) break;
      continue;
    }
    break;  // EIO: the terminal has hung up
  }
  if (!bytes.empty() && !stop_ && !hungUp_) {
    hungUp_ = true;
    if (gone_) gone_();
    idle_.notify_all();
  }
}

}  // namespace fliplay::host
