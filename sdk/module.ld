/* Lays a demo module out from address 0 for unchained-link: code, read-only
   data, data, then zero-filled data, one image that the player loads
   anywhere and relocates as a whole. Link with
     ld -m elf_i386 -N --emit-relocs -T sdk/module.ld -o module.elf objects...
   (-N: no page alignment between the parts; --emit-relocs: keep the
   relocations, which unchained-link turns into the module's relocation
   offsets). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)

SECTIONS
{
  . = 0;
  .text : { *(.text.unlikely .text.unlikely.*) *(.text.startup .text.startup.*) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }

  /* Nothing in a module runs constructors: refuse them here. */
  .init_array : { *(.preinit_array) *(.init_array .init_array.*) *(.ctors .ctors.*) }

  /DISCARD/ : { *(.eh_frame .eh_frame_hdr .note .note.* .comment .interp .dynamic) }
}

ASSERT(SIZEOF(.init_array) == 0,
       "a module has no start-up code to run constructors: give global objects constant initialisers")
