#include "tests/modules/src/service_check.h"

namespace {

// The registers as a service left them.
struct Registers {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eflags;
};

// Values the other registers hold across a call.
constexpr uint32_t ebx_pattern = 0x11111111;
constexpr uint32_t edx_pattern = 0x33333333;
constexpr uint32_t esi_pattern = 0x44444444;
constexpr uint32_t edi_pattern = 0x55555555;
constexpr uint32_t ebp_pattern = 0x66666666;
// The flags the call is made with: SF, ZF, AF, PF and CF set through SAHF.
constexpr uint32_t flags_pattern_ah = 0xd5;
// OF, DF, SF, ZF, AF, PF, CF: the flags compared.
constexpr uint32_t compared_flags = 0x0cd5;

char breach_message[64];

[[noreturn]] void breach(const char* service, const char* reg) {
  char* out = breach_message;
  const char* parts[] = {"TEST: ", service, " changed ", reg};
  for (const char* part : parts) {
    while (*part != 0) *out++ = *part++;
  }
  *out = 0;
  unchained::error_exit(breach_message);
}

}  // namespace

extern "C" {

Registers service_check_after;  // the registers after the call
uint32_t service_check_flags_before;

// service_check_call(service, eax, ecx): calls `service` with EAX and ECX as
// given, EBX, EDX, ESI, EDI and EBP holding the patterns and the flags set;
// stores what the service left in service_check_after.
void service_check_call(uint32_t service, uint32_t eax, uint32_t ecx);

}  // extern "C"

asm(".pushsection .text.service_check_call,\"ax\",@progbits\n"
    ".globl service_check_call\n"
    ".type service_check_call, @function\n"
    "service_check_call:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movb $0xd5, %ah\n"  // flags_pattern_ah
    "  sahf\n"
    "  pushfl\n"  // service at 24(%esp), eax at 28, ecx at 32
    "  movl $0x11111111, %ebx\n"
    "  movl 32(%esp), %ecx\n"
    "  movl $0x33333333, %edx\n"
    "  movl $0x44444444, %esi\n"
    "  movl $0x55555555, %edi\n"
    "  movl $0x66666666, %ebp\n"
    "  movl 28(%esp), %eax\n"
    "  call *24(%esp)\n"
    "  pushfl\n"
    "  popl service_check_after+28\n"
    "  movl %eax, service_check_after+0\n"
    "  movl %ebx, service_check_after+4\n"
    "  movl %ecx, service_check_after+8\n"
    "  movl %edx, service_check_after+12\n"
    "  movl %esi, service_check_after+16\n"
    "  movl %edi, service_check_after+20\n"
    "  movl %ebp, service_check_after+24\n"
    "  popl service_check_flags_before\n"
    "  cld\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".size service_check_call, . - service_check_call\n"
    ".popsection\n");

namespace {

static_assert(flags_pattern_ah == 0xd5, "the assembly above sets these flags");

uint32_t checked_call(const char* name, uint32_t service, uint32_t eax, uint32_t ecx,
                      bool keeps_everything) {
  service_check_call(service, eax, ecx);
  const Registers& r = service_check_after;
  if (r.ebx != ebx_pattern) breach(name, "EBX");
  if (r.ecx != ecx) breach(name, "ECX");
  if (r.edx != edx_pattern) breach(name, "EDX");
  if (r.esi != esi_pattern) breach(name, "ESI");
  if (r.edi != edi_pattern) breach(name, "EDI");
  if (r.ebp != ebp_pattern) breach(name, "EBP");
  if (keeps_everything) {
    if (r.eax != eax) breach(name, "EAX");
    if ((r.eflags ^ service_check_flags_before) & compared_flags) breach(name, "EFLAGS");
  }
  return r.eax;
}

}  // namespace

namespace test_modules {

uint32_t checked_stream_read(void* destination, uint32_t count) {
  return checked_call("stream_read", unchained_services.stream_read,
                      reinterpret_cast<uint32_t>(destination), count, false);
}

void* checked_alloc_any(uint32_t size) {
  // ECX is no input of alloc_any; it must come back as it went.
  return reinterpret_cast<void*>(
      checked_call("alloc_any", unchained_services.alloc_any, size, 0x22222222, false));
}

void checked_debug_trap(uint32_t value) {
  checked_call("debug_trap", unchained_services.debug_trap, value, 0x22222222, true);
}

}  // namespace test_modules
