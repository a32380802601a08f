// The version note that every program of ours carries, zero until the build stamps it
// (vt_stamp_version in packaging/): an allocated note section, so stripping keeps it.
asm(R"(
  .pushsection .note.vtcdn.version, "a", @note
  .balign 4
  .long 9          /* namesz: "Varnotek" and its NUL */
  .long 8          /* descsz */
  .long 1          /* type: fixed file version */
  .asciz "Varnotek"
  .balign 4
  .long 0, 0       /* major << 16 | minor, build << 16 | revision */
  .balign 4
  .popsection
)");
