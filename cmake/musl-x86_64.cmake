# The device's C library on the build machine: a fully static x86-64 binary
# on musl (Debian's musl-dev), with no compiled part of the C++ runtime.
# The C++ library contributes only headers; libgcc supplies the compiler's
# helpers. libstdc++'s configuration header asks for glibc's version macro,
# which musl lacks: it is defined to "too old" so that no glibc path is taken.
set(CMAKE_CXX_COMPILER g++)
set(MUSL_TRIPLE x86_64-linux-musl)
set(MUSL_INCLUDE /usr/include/${MUSL_TRIPLE})
set(MUSL_LIB /usr/lib/${MUSL_TRIPLE})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE GXX_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(GCC_LIBDIR ${LIBGCC} DIRECTORY)
if(NOT EXISTS ${MUSL_LIB}/libc.a)
  message(FATAL_ERROR "musl not found in ${MUSL_LIB} (install musl-dev)")
endif()

set(CMAKE_CXX_FLAGS_INIT "-nostdinc -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables '-D__GLIBC_PREREQ(a,b)=0' \
-isystem /usr/include/c++/${GXX_VERSION} \
-isystem /usr/include/x86_64-linux-gnu/c++/${GXX_VERSION} \
-isystem ${MUSL_INCLUDE} -isystem ${GCC_INCLUDE}")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static -nostdlib \
${MUSL_LIB}/crt1.o ${MUSL_LIB}/crti.o ${GCC_LIBDIR}/crtbeginT.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
-Wl,--start-group ${LIBGCC} ${MUSL_LIB}/libc.a -Wl,--end-group ${GCC_LIBDIR}/crtend.o ${MUSL_LIB}/crtn.o")
set(VARNELT_LIBC musl)
