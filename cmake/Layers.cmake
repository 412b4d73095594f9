# The program's folders are layers, from the bottom up. A folder includes only its own
# and lower folders; each folder is one library (common/ is headers only) that links only
# libraries of lower folders (docs/ARCHITECTURE.md, "Layers").
#
# The build enforces it: the objects of a folder are compiled with one include directory,
# <build>/layers/<folder>/, which holds a link to each folder it may include and to no
# other, so an include that runs back up ("engine/UpdateEngine.h" in drivers/) is not
# found and the build stops there. Folders outside the table (sim/, tests/, bench/) see
# the whole source tree.
set(kvd_layers
  common     # the device record and the product table (headers)
  platform   # kvd_platform
  log        # kvd_log
  package    # kvd_package
  link       # kvd_link
  update     # kvd_update: the firmware transfer
  drivers    # kvd_drivers
  devices    # kvd_devices
  engine     # kvd_engine: one whole update
  ui         # kvd_gui
  app        # kvd_app and the program
  cli        # kvd03-cli
)
# A folder sits on all folders before it in the table, except the command line, which
# stands beside the windows: it sits on the engine (and includes no ui/ or app/).
set(kvd_layer_on_cli engine)

# Builds <build>/layers/<folder>/ (once per configure) and returns it in <out>. Where the
# file system makes no links (Windows without the right to make them), the objects see
# the whole source tree and only the builds elsewhere check the layers.
function(kvd_layer_include_dir folder out)
  if(NOT folder IN_LIST kvd_layers)
    message(FATAL_ERROR "${folder} is no layer of cmake/Layers.cmake")
  endif()
  set(tree ${PROJECT_BINARY_DIR}/layers/${folder})
  get_property(made GLOBAL PROPERTY kvd_layer_tree_${folder})
  if(NOT made)
    # Links of an earlier configure go first (only the links: never what they point to).
    file(MAKE_DIRECTORY ${tree})
    file(GLOB old LIST_DIRECTORIES true ${tree}/*)
    foreach(entry ${old})
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      endif()
    endforeach()
    set(allowed)
    set(top ${folder})
    if(DEFINED kvd_layer_on_${folder})
      set(top ${kvd_layer_on_${folder}})
    endif()
    foreach(below ${kvd_layers})
      list(APPEND allowed ${below})
      if(below STREQUAL top)
        break()
      endif()
    endforeach()
    list(APPEND allowed ${folder})
    list(REMOVE_DUPLICATES allowed)
    set(linked TRUE)
    foreach(below ${allowed})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${below} ${tree}/${below} SYMBOLIC RESULT failed)
      if(failed)
        set(linked FALSE)
        break()
      endif()
    endforeach()
    if(NOT linked)
      message(STATUS "No links in ${tree} (${failed}): the layers are not checked here")
      set(tree ${PROJECT_SOURCE_DIR})
    endif()
    set_property(GLOBAL PROPERTY kvd_layer_tree_${folder} ${tree})
  endif()
  get_property(result GLOBAL PROPERTY kvd_layer_tree_${folder})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Compiles <target> as a part of <folder>: its include directory is the folder's layer
# tree alone (the directory's include path, the whole source tree, is dropped).
function(kvd_layer target folder)
  kvd_layer_include_dir(${folder} tree)
  set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES ${tree})
endfunction()

# A folder's library: compiled as a part of the folder, and every header of the folder
# compiled once more on its own terms (one generated file that includes them all, with the
# library's include directory and definitions), so that a header no source of its folder
# includes cannot reach up either. The check is an object library of the default build.
function(kvd_layer_library target folder)
  kvd_layer(${target} ${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(text "// Every header of ${folder}/, compiled with the folders it may include.\n")
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    string(APPEND text "#include \"${folder}/${name}\"\n")
  endforeach()
  set(file ${PROJECT_BINARY_DIR}/layers/${folder}-headers.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
  add_library(${target}_headers OBJECT ${file})
  kvd_layer(${target}_headers ${folder})
  target_link_libraries(${target}_headers PRIVATE ${target})
  target_compile_definitions(${target}_headers PRIVATE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
endfunction()

# The HID back end of a program: hidapi_real (the devices) or kvd_hidsim (the simulated
# bus). kvd_link names it in its link interface through this property of the program
# being linked, so the back end follows every library that calls it on the link line.
function(kvd_hid_backend target backend)
  set_property(TARGET ${target} PROPERTY KVD_HID_BACKEND ${backend})
endfunction()
