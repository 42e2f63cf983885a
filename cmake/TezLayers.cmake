# The library's folders as targets that declare whom they use.
#
# tez_layer(NAME USES dep... [KERNELS source...]) makes the static library
# tez_NAME from every source below the folder NAME (except its kernels/
# subfolder). A layer sees the headers of the layers it uses, and no others:
# its include root holds only the link NAME -> the folder, so an
# `#include "other/header.h"` of an undeclared layer does not compile. Using
# a layer means linking it, so the same declaration brings the objects.
#
# KERNELS are the layer's kernels of the CPU runtime module: an object
# library tez_NAME_kernels that the module links (see kxrt/CMakeLists.txt);
# they see the runtime's kernel interface and their own layer.
#
# tez_support_layer(NAME) is the same include root for a folder outside the
# library (support/), whose target is made by the folder itself.

set(TEZ_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers" CACHE INTERNAL "")

# The include root of folder NAME: a directory whose only entry is NAME.
function(tez_layer_root name out)
  set(root "${TEZ_LAYER_ROOT}/${name}")
  if(NOT EXISTS "${root}/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${name}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# The exported interface, which everyone may use.
if(NOT TARGET tez_api)
  add_library(tez_api INTERFACE)
  target_include_directories(tez_api INTERFACE "${CMAKE_CURRENT_LIST_DIR}/../include")
endif()

function(tez_layer name)
  cmake_parse_arguments(L "" "" "USES;KERNELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c" "${CMAKE_CURRENT_SOURCE_DIR}/*.S")
  list(FILTER sources EXCLUDE REGEX "/kernels/")
  add_library(tez_${name} STATIC ${sources})
  tez_layer_root(${name} root)
  target_include_directories(tez_${name} PUBLIC "${root}")
  target_compile_definitions(tez_${name} PRIVATE TEZ_BUILDING_LIBRARY)
  target_link_libraries(tez_${name} PUBLIC tez_api)
  foreach(dep IN LISTS L_USES)
    target_link_libraries(tez_${name} PUBLIC tez_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TEZ_LAYERS ${name})
  if(L_KERNELS AND TEZ_BUILD_KXRT)
    list(TRANSFORM L_KERNELS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    add_library(tez_${name}_kernels OBJECT ${L_KERNELS})
    target_include_directories(tez_${name}_kernels PRIVATE "${root}")
    target_link_libraries(tez_${name}_kernels PRIVATE tez_kxrt_kernel_api)
    set_property(GLOBAL APPEND PROPERTY TEZ_KXRT_KERNELS tez_${name}_kernels)
  endif()
endfunction()

# The library's layers in the order they may use each other.
set(TEZ_LAYER_FOLDERS foundation models face_detection facial_features face_recognition
    panorama skin_smoothing image_montage object_tracking)

# For a trainer that compiles some of a layer's sources itself, apart from
# the trained tables the layer reads: the layers' headers without their
# objects.
function(tez_use_headers target)
  foreach(layer IN LISTS ARGN)
    target_include_directories(${target} PRIVATE "${TEZ_LAYER_ROOT}/${layer}")
  endforeach()
endfunction()
