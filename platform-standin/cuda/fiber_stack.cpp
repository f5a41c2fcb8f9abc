#include "fiber_stack.h"

#include <cstdint>
#include <cstring>

namespace quorvel_standin {

// Frame of a suspended fiber, from its saved stack pointer up: the MXCSR and
// x87 control words, r15, r14, r13, r12, rbx, rbp, then the return address.
asm(R"(
  .text
  .globl quorvel_standin_switch_stack
  .hidden quorvel_standin_switch_stack
  .type quorvel_standin_switch_stack, @function
quorvel_standin_switch_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size quorvel_standin_switch_stack, .-quorvel_standin_switch_stack
)");

void* prepare_fiber_stack(std::byte* stack, std::size_t bytes, void (*entry)()) {
  constexpr std::uint32_t kDefaultMxcsr = 0x1f80;
  constexpr std::uint16_t kDefaultX87ControlWord = 0x037f;
  auto top = reinterpret_cast<std::uintptr_t>(stack + bytes) & ~std::uintptr_t{15};
  // entry starts as if called: its return address slot (never used) leaves
  // the stack pointer at 8 modulo 16.
  auto* slots = reinterpret_cast<std::uint64_t*>(top) - 9;
  slots[8] = 0;                                       // entry's return address
  slots[7] = reinterpret_cast<std::uint64_t>(entry);  // where the first switch returns to
  for (int reg = 1; reg <= 6; ++reg) slots[reg] = 0;  // r15, r14, r13, r12, rbx, rbp
  std::memcpy(&slots[0], &kDefaultMxcsr, sizeof(kDefaultMxcsr));
  std::memcpy(reinterpret_cast<std::byte*>(&slots[0]) + 4, &kDefaultX87ControlWord, sizeof(kDefaultX87ControlWord));
  return slots;
}

}  // namespace quorvel_standin
