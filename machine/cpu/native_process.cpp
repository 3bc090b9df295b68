// The CPU process. Its side lives in signal handlers: once set up it raises
// one trap of its own, and from then on every stop of module code enters the
// handler, which reports the stop, waits for the next run and returns into
// it through the kernel's signal return (which restores every register, the
// flags, the code segment and the x87/SSE area from what the handler wrote).
//
// The handler code uses no thread-local storage (no errno, no stack
// protector: this file is built without it) and no library calls: module
// code may have loaded FS and GS with bases of its own, and the process is a
// fork of a program whose other threads may hold library locks.
#include "machine/cpu/native_process.h"

#if defined(__linux__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define UNCHAINED_NATIVE_CPU 1
#endif

#if UNCHAINED_NATIVE_CPU
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#endif

namespace machine::native {

#if UNCHAINED_NATIVE_CPU

namespace {

constexpr uint32_t command_run = 1;

struct Command {
  uint32_t generation = 0;
  uint32_t kind = command_run;
  GuestState state;
};

// Set-up steps of the process, for the player's message when one fails.
enum SetupStep : int32_t {
  step_reserve = -1,
  step_map = -2,
  step_stack = -3,
  step_handlers = -4,
  step_lockdown = -5,
};

const char* step_text(int32_t step) {
  switch (step) {
    case step_reserve:
      return "the address space below 4 GB is not free";
    case step_map:
      return "the machine's memory could not be mapped for module code";
    case step_stack:
      return "no signal stack";
    case step_handlers:
      return "signal handlers could not be installed";
    case step_lockdown:
      return "the system call filter (seccomp) could not be installed";
    default:
      return "set-up failed";
  }
}

constexpr uint64_t four_gb = 0x100000000ull;
constexpr uint64_t page_bytes = 0x1000;
constexpr size_t signal_stack_bytes = 64 * 1024;
constexpr uint16_t user_data_selector = 0x2B;
constexpr uint32_t fxsave_magic_offset = 464;  // the kernel's marker of an XSAVE frame
constexpr uint32_t fp_xstate_magic1 = 0x46505853;
constexpr uint32_t xstate_header_offset = 512;
constexpr uint64_t xfeature_x87_sse = 3;
// Flags module code may set: CF, PF, AF, ZF, SF, DF, OF, AC.
constexpr uint32_t guest_flags = 0x00040CD5;
constexpr uint32_t flags_always = 0x202;  // IF (host interrupts stay on), reserved bit 1
constexpr long ucontext_ss_flags = 0x2 | 0x4;  // UC_SIGCONTEXT_SS | UC_STRICT_RESTORE_SS

// The process's globals: no thread-local storage, read by the handler.
int g_socket = -1;
int g_stop_signal = 0;
pid_t g_player = 0;
uint32_t g_generation = 0;
bool g_started = false;
StopReport g_report;
Command g_command;

// System calls without the C library (no errno).
inline long raw_syscall(long number, long a = 0, long b = 0, long c = 0) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

[[noreturn]] inline void raw_exit() {
  for (;;) raw_syscall(SYS_exit_group, 0);
}

// Byte copies and fills that the compiler cannot turn into library calls.
inline void copy_bytes(void* to, const void* from, size_t bytes) {
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
}
inline void clear_bytes(void* to, size_t bytes) {
  asm volatile("rep stosb" : "+D"(to), "+c"(bytes) : "a"(0) : "memory");
}

void capture(const ucontext_t* uc, GuestState& s) {
  const greg_t* g = uc->uc_mcontext.gregs;
  s.eax = static_cast<uint32_t>(g[REG_RAX]);
  s.ebx = static_cast<uint32_t>(g[REG_RBX]);
  s.ecx = static_cast<uint32_t>(g[REG_RCX]);
  s.edx = static_cast<uint32_t>(g[REG_RDX]);
  s.esi = static_cast<uint32_t>(g[REG_RSI]);
  s.edi = static_cast<uint32_t>(g[REG_RDI]);
  s.ebp = static_cast<uint32_t>(g[REG_RBP]);
  s.esp = static_cast<uint32_t>(g[REG_RSP]);
  s.eip = static_cast<uint32_t>(g[REG_RIP]);
  s.eflags = static_cast<uint32_t>(g[REG_EFL]);
  if (uc->uc_mcontext.fpregs != nullptr) {
    copy_bytes(s.fpu, uc->uc_mcontext.fpregs, sizeof s.fpu);
  } else {
    clear_bytes(s.fpu, sizeof s.fpu);
  }
}

void load(const GuestState& s, ucontext_t* uc) {
  greg_t* g = uc->uc_mcontext.gregs;
  for (int r : {REG_R8, REG_R9, REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15}) g[r] = 0;
  g[REG_RAX] = s.eax;
  g[REG_RBX] = s.ebx;
  g[REG_RCX] = s.ecx;
  g[REG_RDX] = s.edx;
  g[REG_RSI] = s.esi;
  g[REG_RDI] = s.edi;
  g[REG_RBP] = s.ebp;
  g[REG_RSP] = s.esp;
  g[REG_RIP] = s.eip;
  g[REG_EFL] = (s.eflags & guest_flags) | flags_always;
  // CS, GS, FS, SS: the kernel takes CS and SS (FS and GS stay as module
  // code left them).
  g[REG_CSGSFS] = static_cast<greg_t>(NativeProcess::code32_selector |
                                      static_cast<uint64_t>(user_data_selector) << 48);
  uc->uc_flags |= ucontext_ss_flags;
  clear_bytes(&uc->uc_sigmask, sizeof(uint64_t));  // the kernel's signal mask: none blocked
  auto* fp = reinterpret_cast<uint8_t*>(uc->uc_mcontext.fpregs);
  if (fp != nullptr) {
    copy_bytes(fp, s.fpu, sizeof s.fpu);
    uint32_t magic = 0;
    copy_bytes(&magic, fp + fxsave_magic_offset, sizeof magic);
    if (magic == fp_xstate_magic1) {
      // The x87 and SSE state are in use, so the kernel loads them.
      uint64_t features = 0;
      copy_bytes(&features, fp + xstate_header_offset, sizeof features);
      features |= xfeature_x87_sse;
      copy_bytes(fp + xstate_header_offset, &features, sizeof features);
    }
  }
}

// Every stop of module code comes here, on the signal stack, with every
// signal blocked.
void on_signal(int signal, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (signal == g_stop_signal) {
    // Only the player's request for the run in progress stops it.
    if (!g_started || info->si_code != SI_QUEUE || info->si_pid != g_player ||
        static_cast<uint32_t>(info->si_value.sival_int) != g_generation) {
      return;
    }
  }
  StopReport& r = g_report;
  r.generation = g_generation;
  r.signal = g_started ? signal : 0;
  r.code = info->si_code;
  r.trap = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_TRAPNO]);
  r.error = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ERR]);
  r.address = reinterpret_cast<uint64_t>(info->si_addr);
  r.syscall_arch = signal == SIGSYS ? info->si_arch : 0;
  r.cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
  capture(uc, r.state);
  g_started = true;
  if (raw_syscall(SYS_write, g_socket, reinterpret_cast<long>(&r), sizeof r) !=
      static_cast<long>(sizeof r)) {
    raw_exit();
  }
  long got = raw_syscall(SYS_read, g_socket, reinterpret_cast<long>(&g_command), sizeof g_command);
  if (got != static_cast<long>(sizeof g_command) || g_command.kind != command_run) raw_exit();
  g_generation = g_command.generation;
  load(g_command.state, uc);
}

[[noreturn]] void fail_setup(int32_t step) {
  StopReport& r = g_report;
  r.signal = step;
  r.code = errno;
  raw_syscall(SYS_write, g_socket, reinterpret_cast<long>(&r), sizeof r);
  raw_exit();
}

bool install_filter(int socket) {
  const uint32_t arch = offsetof(seccomp_data, arch);
  const uint32_t nr = offsetof(seccomp_data, nr);
  const uint32_t fd_low = offsetof(seccomp_data, args[0]);
  const uint32_t fd_high = fd_low + 4;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),  // 32-bit system calls of module code
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 5),
      // read and write: the socket only.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, fd_high),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, fd_low),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(socket), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

void close_all_but(int a, int b) {
  if (a > b) std::swap(a, b);
  if (a > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(a - 1), 0u);
  if (b > a + 1) syscall(SYS_close_range, static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(b + 1), ~0u, 0u);
}

// The child after fork: only calls that are safe there (the player may have
// other threads).
[[noreturn]] void child_main(int socket, int memory_fd, const Region* regions, size_t count) {
  g_socket = socket;
  setpgid(0, 0);  // the terminal's Ctrl-C is the player's, not ours
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_player) raw_exit();
  close_all_but(socket, memory_fd);

  // Everything below 4 GB: reserved and inaccessible, then the regions.
  void* low = mmap(reinterpret_cast<void*>(page_bytes), four_gb - page_bytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (low != reinterpret_cast<void*>(page_bytes)) fail_setup(step_reserve);
  for (size_t i = 0; i < count; ++i) {
    const Region& r = regions[i];
    void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(r.flat));
    void* got = MAP_FAILED;
    if (r.memory) {
      got = mmap(at, r.bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED | MAP_FIXED,
                 memory_fd, r.offset);
    } else if (r.readable) {
      got = mmap(at, r.bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    } else {
      continue;
    }
    if (got != at) fail_setup(step_map);
  }
  close(memory_fd);

  void* stack = mmap(nullptr, signal_stack_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) fail_setup(step_stack);
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = signal_stack_bytes;
  if (sigaltstack(&alternate, nullptr) != 0) fail_setup(step_stack);

  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, g_stop_signal}) {
    if (sigaction(s, &action, nullptr) != 0) fail_setup(step_handlers);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaction(s, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (!install_filter(socket)) fail_setup(step_lockdown);
  // Flat data selectors for module code (64-bit code leaves them null, and
  // a signal return does not load them). FS's base goes with it: from here
  // on nothing may use thread-local storage.
  asm volatile(
      "mov %0, %%ds\n\t"
      "mov %0, %%es\n\t"
      "mov %0, %%fs\n\t"
      "mov %0, %%gs\n\t" ::"r"(static_cast<uint32_t>(user_data_selector)));
  // Into the handler for good: it reports that the process is ready.
  asm volatile("ud2");
  raw_exit();
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int answer_timeout_ms = 2000;  // after an interrupt, or at start
constexpr int wait_slice_ms = 100;

}  // namespace

std::unique_ptr<NativeProcess> NativeProcess::start(int memory_fd,
                                                    const std::vector<Region>& regions,
                                                    std::string& why_not) {
  if (memory_fd < 0) {
    why_not = "the machine's memory cannot be shared";
    return nullptr;
  }
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
    why_not = std::string("no socket pair: ") + std::strerror(errno);
    return nullptr;
  }
  timeval wait_slice{0, wait_slice_ms * 1000};
  if (setsockopt(sockets[0], SOL_SOCKET, SO_RCVTIMEO, &wait_slice, sizeof wait_slice) != 0) {
    why_not = std::string("no socket timeout: ") + std::strerror(errno);
    close(sockets[0]);
    close(sockets[1]);
    return nullptr;
  }
  g_stop_signal = stop_signal();
  g_player = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    why_not = std::string("no process: ") + std::strerror(errno);
    close(sockets[0]);
    close(sockets[1]);
    return nullptr;
  }
  if (pid == 0) {
    child_main(sockets[1], memory_fd, regions.data(), regions.size());
  }
  close(sockets[1]);
  std::unique_ptr<NativeProcess> process(new NativeProcess(pid, sockets[0]));
  process->running_ = true;  // the set-up, until its report
  process->interrupted_at_ms_ = now_ms();
  StopReport ready;
  std::string error;
  if (!process->receive(ready, error)) {
    why_not = "the CPU process did not start: " + error;
    return nullptr;
  }
  process->running_ = false;
  if (ready.signal < 0) {
    why_not = step_text(ready.signal);
    if (ready.code != 0) why_not += std::string(" (") + std::strerror(ready.code) + ")";
    return nullptr;
  }
  if (ready.signal != 0) {
    why_not = "the CPU process did not start";
    return nullptr;
  }
  return process;
}

NativeProcess::~NativeProcess() {
  end();
}

void NativeProcess::end() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

// The thread that runs module code and the CPU process take turns: one
// always waits for the other's answer. On one core a turn is a plain task
// switch; across two, each answer must wake the other core, which an idle
// virtual machine does slowly (a port access then costs several times as
// much, and the timer's interrupts that arrive during the music's tick are
// lost). So both keep to the core that the first run starts on.
void NativeProcess::share_a_core() {
  sharing_a_core_ = true;
  int core = sched_getcpu();
  if (core < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  if (sched_setaffinity(pid_, sizeof one, &one) != 0) return;
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

bool NativeProcess::run(const GuestState& state, StopReport& stop, std::string& error) {
  if (pid_ <= 0) {
    error = "the CPU process has ended";
    return false;
  }
  if (!sharing_a_core_) share_a_core();
  Command command;
  command.generation = ++generation_;
  command.state = state;
  interrupted_at_ms_ = 0;
  running_generation_ = command.generation;
  running_ = true;
  if (send(socket_, &command, sizeof command, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof command)) {
    running_ = false;
    error = "the CPU process has ended";
    end();
    return false;
  }
  bool ok = receive(stop, error);
  running_ = false;
  if (!ok) return false;
  if (stop.generation != command.generation || stop.signal <= 0) {
    error = "the CPU process answered out of turn";
    end();
    return false;
  }
  return true;
}

bool NativeProcess::receive(StopReport& stop, std::string& error) {
  // One byte more than a report: a longer message shows as too long.
  alignas(StopReport) uint8_t buffer[sizeof(StopReport) + 1];
  ssize_t got = -1;
  for (;;) {
    // The socket's receive timeout (wait_slice_ms) wakes the wait to look
    // at the clock: one system call per answer, not a poll and a receive.
    got = recv(socket_, buffer, sizeof buffer, 0);
    if (got >= 0) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    int64_t asked = interrupted_at_ms_.load();
    if (asked != 0 && now_ms() - asked > answer_timeout_ms) {
      error = "the CPU process does not answer";
      end();
      return false;
    }
  }
  if (got != static_cast<ssize_t>(sizeof(StopReport))) {
    error = got <= 0 ? "the CPU process has ended" : "the CPU process sent a malformed message";
    end();
    return false;
  }
  std::memcpy(&stop, buffer, sizeof stop);
  return true;
}

int NativeProcess::stop_signal() {
  return SIGRTMIN + 2;
}

void NativeProcess::interrupt() {
  if (!running_.load() || pid_ <= 0) return;
  int64_t expected = 0;
  interrupted_at_ms_.compare_exchange_strong(expected, now_ms());
  sigval value{};
  value.sival_int = static_cast<int>(running_generation_.load());
  sigqueue(pid_, g_stop_signal, value);
}

#else  // no native execution on this host

std::unique_ptr<NativeProcess> NativeProcess::start(int, const std::vector<Region>&,
                                                    std::string& why_not) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  why_not = "not in sanitizer builds";
#else
  why_not = "module code runs natively only on x86-64 Linux";
#endif
  return nullptr;
}
NativeProcess::~NativeProcess() = default;
void NativeProcess::end() {}
bool NativeProcess::run(const GuestState&, StopReport&, std::string& error) {
  error = "no CPU process";
  return false;
}
bool NativeProcess::receive(StopReport&, std::string& error) {
  error = "no CPU process";
  return false;
}
void NativeProcess::interrupt() {}
int NativeProcess::stop_signal() {
  return 0;
}

#endif

}  // namespace machine::native
