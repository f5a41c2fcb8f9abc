# quorvel_write_if_changed(<path> <content>)
# Writes a generated file only when its content changes, so that what includes
# it is rebuilt only then.
function(quorvel_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" existing)
    if(existing STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

# quorvel_embed_kernel_sources(<output_dir> <source_dir> <list_name>)
#
# Embeds every CUDA C file <source_dir>/*.cu as text: one header
# <output_dir>/quorvel/gpu/kernels/<stem>_source.h per file defining
# `quorvel::kernels::<stem>_source`, and <output_dir>/quorvel/gpu/kernels/<list_name>.h
# with `quorvel::kernels::<list_name>`, an array of every file's name and text.
# A changed or new .cu file re-runs the configuration.
function(quorvel_embed_kernel_sources output_dir source_dir list_name)
  file(GLOB kernel_files CONFIGURE_DEPENDS "${source_dir}/*.cu")
  set(header_dir "${output_dir}/quorvel/gpu/kernels")
  set(includes "")
  set(entries "")
  list(LENGTH kernel_files kernel_count)
  foreach(kernel_file IN LISTS kernel_files)
    get_filename_component(stem "${kernel_file}" NAME_WE)
    get_filename_component(file_name "${kernel_file}" NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kernel_file}")
    file(READ "${kernel_file}" text)
    string(FIND "${text}" ")quorvel_kernel\"" delimiter_at)
    if(NOT delimiter_at EQUAL -1)
      message(FATAL_ERROR "${kernel_file} contains the text delimiter )quorvel_kernel\"")
    endif()
    quorvel_write_if_changed("${header_dir}/${stem}_source.h"
      "// Generated from ${file_name}: the kernel source as text for NVRTC.\n#pragma once\n\n#include <string_view>\n\nnamespace quorvel::kernels {\n\ninline constexpr std::string_view ${stem}_source = R\"quorvel_kernel(${text})quorvel_kernel\";\n\n}  // namespace quorvel::kernels\n")
    string(APPEND includes "#include \"quorvel/gpu/kernels/${stem}_source.h\"\n")
    string(APPEND entries "    EmbeddedKernelFile{\"${file_name}\", ${stem}_source},\n")
  endforeach()
  quorvel_write_if_changed("${header_dir}/${list_name}.h"
    "// Generated: every kernel source of ${source_dir}.\n#pragma once\n\n#include <array>\n\n#include \"quorvel/gpu/kernels/embedded_kernel_file.h\"\n${includes}\nnamespace quorvel::kernels {\n\ninline constexpr std::array<EmbeddedKernelFile, ${kernel_count}> ${list_name}{{\n${entries}}};\n\n}  // namespace quorvel::kernels\n")
endfunction()
