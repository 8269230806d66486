# Builds the whole project for 32-bit Linux (i386, ILP32) on an x86-64 Debian
# machine with g++-multilib and the i386 libraries (libsqlite3-dev:i386,
# libffi-dev:i386, libgtest-dev:i386, libgmock-dev:i386). The programs run
# natively where the kernel runs 32-bit programs, and under qemu-i386-static
# (registered with binfmt_misc by dev.sh) where it does not.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Debian's i386 libraries, and only those: the x86-64 ones cannot link.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
