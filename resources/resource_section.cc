// Carries the product's .res image (built from zeprtl.rc) in the section
// .zeprtl.rsrc of the server library's own file. The section is allocated and
// read-only: the running module reads its resources from memory, and a load of
// the file as data finds the same bytes through the section table. The
// platform's resource reader (platform/kernel/resource_image.h) knows the name.

asm(".pushsection .zeprtl.rsrc, \"a\", %progbits\n"
    ".balign 4\n"
    ".incbin \"" ZEPRTL_RES_FILE
    "\"\n"
    ".popsection\n");
