// The OLE Automation base library (StdOle2.tlb), the same compiled bytes that
// the build's widl imports, carried read-only in the platform library. The
// build gives its path as ZEPRTL_STDOLE2_TLB_FILE; the assembler includes the
// file between two symbols that load_type_lib.cc reads.

#ifndef ZEPRTL_STDOLE2_TLB_FILE
#error "the build defines ZEPRTL_STDOLE2_TLB_FILE as the path of StdOle2.tlb"
#endif

asm(".pushsection .rodata.zeprtl_stdole2,\"a\"\n"
    ".balign 8\n"
    ".globl zeprtl_stdole2_tlb_start\n"
    ".hidden zeprtl_stdole2_tlb_start\n"
    "zeprtl_stdole2_tlb_start:\n"
    ".incbin \"" ZEPRTL_STDOLE2_TLB_FILE "\"\n"
    ".globl zeprtl_stdole2_tlb_end\n"
    ".hidden zeprtl_stdole2_tlb_end\n"
    "zeprtl_stdole2_tlb_end:\n"
    ".popsection\n");
