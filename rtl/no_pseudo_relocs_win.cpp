// At start-up the C runtime patches the addresses of data that a program imports from a DLL
// without the import attribute ("pseudo-relocations"), with a patcher that walks the sections
// and writes messages. The release programs are linked with --disable-auto-import, which
// refuses such imports, so there is nothing to patch; this start-up step replaces the patcher.
// Should the linker ever make a pseudo-relocation all the same, the program stops at once
// rather than run with an address left unpatched.
#include <cstdlib>

extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__[];
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST_END__[];

extern "C" void _pei386_runtime_relocator() {
  const char* const list = __RUNTIME_PSEUDO_RELOC_LIST__;
  if (list != __RUNTIME_PSEUDO_RELOC_LIST_END__) std::abort();
}
