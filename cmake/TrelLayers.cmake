# The library's layers, each an object library. A layer may include its own
# folder, the layers it uses and everything those may use, and (from
# trel_utils up) include/:
#
#   trel_idup -> trel_pkcs7 -> trel_gssenv -> trel_name -> trel_utils -> platform
#   platform:    pkcs11, kdb, val -> crypto -> x509 -> asn1 -> sys
#
# Sources name headers from the repository root ("trel_name/src/x.h"), so the
# root itself cannot be an include directory: it would show every folder to
# every layer. Each folder has an include root of its own in the build tree
# instead, holding one link, to that folder; a layer's target sees its own
# root and those of the layers below it, so an include of a layer above finds
# no file and does not compile.

set(TREL_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include_roots)

# Sets `out` to the include root that shows `folder` (a path under the
# repository root) and nothing else.
function(trel_include_root folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(root ${TREL_INCLUDE_ROOTS}/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Makes `target` see the folder through its root (PUBLIC or PRIVATE). A file
# reached through a root is named by its path in the repository, in the
# trace records' source file (__FILE__) as in the debug information.
function(trel_use_include_root target scope folder)
  trel_include_root(${folder} root)
  target_include_directories(${target} ${scope} ${root})
  target_compile_options(${target} ${scope} -ffile-prefix-map=${root}/=${PROJECT_SOURCE_DIR}/)
endfunction()

# One layer: the target <prefix><name>_objs, from the sources of FOLDER.
#   USES             the layers right below it (without the prefix)
#   LIBS             the outside libraries its sources use
#   SHARED_HEADERS   it and the layers above it see include/
#   COMPILE_OPTIONS  for its own sources
# Without a folder, the layer only gathers the layers it uses.
function(trel_layer prefix name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SHARED_HEADERS" "FOLDER" "USES;LIBS;COMPILE_OPTIONS")
  set(target ${prefix}${name}_objs)
  set(objects)
  set(uses)
  foreach(lower ${arg_USES})
    list(APPEND uses ${prefix}${lower}_objs)
    get_property(lower_objects GLOBAL PROPERTY TREL_LAYER_OBJECTS_${prefix}${lower}_objs)
    list(APPEND objects ${lower_objects})
  endforeach()
  if(NOT arg_FOLDER)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${uses})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${arg_FOLDER}/*.cpp)
    add_library(${target} OBJECT ${sources})
    set_target_properties(${target} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    trel_use_include_root(${target} PUBLIC ${arg_FOLDER})
    if(arg_SHARED_HEADERS)
      target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include)
    endif()
    target_compile_options(${target} PRIVATE ${arg_COMPILE_OPTIONS})
    target_link_libraries(${target} PUBLIC ${uses} ${arg_LIBS})
    list(APPEND objects ${target})
    set_property(GLOBAL APPEND PROPERTY TREL_LAYERS_${prefix} ${name})
    set_property(GLOBAL PROPERTY TREL_LAYER_FOLDER_${target} ${arg_FOLDER})
  endif()
  list(REMOVE_DUPLICATES objects)
  set_property(GLOBAL PROPERTY TREL_LAYER_OBJECTS_${target} ${objects})
endfunction()

# Every layer, its targets named with `prefix`; COMPILE_OPTIONS go to all
# of their sources.
function(trel_add_layers prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE_OPTIONS")
  set(o COMPILE_OPTIONS ${arg_COMPILE_OPTIONS})
  trel_layer("${prefix}" platform_sys FOLDER platform/sys LIBS OpenSSL::Crypto Threads::Threads ${o})
  trel_layer("${prefix}" platform_asn1 FOLDER platform/asn1 USES platform_sys ${o})
  trel_layer("${prefix}" platform_x509 FOLDER platform/x509 USES platform_asn1 ${o})
  trel_layer("${prefix}" platform_crypto FOLDER platform/crypto USES platform_x509 LIBS PkgConfig::NETTLE ${o})
  trel_layer("${prefix}" platform_pkcs11 FOLDER platform/pkcs11 USES platform_crypto LIBS ${CMAKE_DL_LIBS} ${o})
  trel_layer("${prefix}" platform_kdb FOLDER platform/kdb USES platform_crypto ${o})
  trel_layer("${prefix}" platform_val FOLDER platform/val USES platform_crypto ${o})
  trel_layer("${prefix}" platform USES platform_pkcs11 platform_kdb platform_val)
  trel_layer("${prefix}" trel_utils FOLDER trel_utils USES platform SHARED_HEADERS ${o})
  trel_layer("${prefix}" trel_name FOLDER trel_name USES trel_utils ${o})
  trel_layer("${prefix}" trel_gssenv FOLDER trel_gssenv USES trel_name ${o})
  trel_layer("${prefix}" trel_pkcs7 FOLDER trel_pkcs7 USES trel_gssenv ${o})
  trel_layer("${prefix}" trel_idup FOLDER trel_idup USES trel_pkcs7 ${o})
endfunction()

# Links `target` with the objects of `layer` (a layer's target) and of every
# layer below it: a target gets an object library's objects only when it
# links that library itself.
function(trel_link_layer target scope layer)
  get_property(objects GLOBAL PROPERTY TREL_LAYER_OBJECTS_${layer})
  target_link_libraries(${target} ${scope} ${objects})
endfunction()

# Compiles each header of the layers (those without a prefix) on its own,
# with its layer's view, so that a header that no source of its own layer
# includes cannot include a layer above it either; include/'s headers see
# only include/.
function(trel_check_headers)
  get_property(layers GLOBAL PROPERTY TREL_LAYERS_)
  foreach(layer ${layers} include)
    if(layer STREQUAL "include")
      set(folder include)
      set(base ${PROJECT_SOURCE_DIR}/include)
    else()
      get_property(folder GLOBAL PROPERTY TREL_LAYER_FOLDER_${layer}_objs)
      set(base ${PROJECT_SOURCE_DIR})
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    set(checks)
    foreach(header ${headers})
      file(RELATIVE_PATH name ${base} ${header})
      file(RELATIVE_PATH check ${PROJECT_SOURCE_DIR} ${header})
      set(check ${PROJECT_BINARY_DIR}/header_checks/${check}.cpp)
      file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${name}\"\n")
      list(APPEND checks ${check})
    endforeach()
    set(target ${layer}_header_check)
    add_library(${target} OBJECT ${checks})
    if(layer STREQUAL "include")
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    else()
      target_link_libraries(${target} PRIVATE ${layer}_objs)
    endif()
  endforeach()
endfunction()
