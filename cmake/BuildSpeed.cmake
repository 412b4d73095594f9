# Build time: unity builds for every target of the project, set up here once, after
# every folder has defined its targets (a folder adds its sources as before and needs
# nothing of this).
#
#   KVD_UNITY  compile each target's sources in batches of a few files: the heavy
#              headers (wxWidgets, GoogleTest, the JSON library) are parsed and their
#              templates instantiated once per batch instead of once per file, which
#              more than halves the processor time of a cold build (docs/CI.md).
#
# A file that cannot share a batch with others (it defines a name that another file of
# the target defines too, e.g. in an anonymous namespace) is listed in
# kvd_unity_alone below with the reason. -DKVD_UNITY=OFF compiles every file alone.
option(KVD_UNITY "Compile the sources of each target in batches (unity build)" ON)
set(KVD_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

# Files compiled on their own (paths relative to the source folder), with the file
# whose names they share.
set(kvd_unity_alone
  engine/UpdateJournal.cpp               # kFormatName, as in engine/SettingsBackup.cpp
  tests/gui/DeviceListTest.cpp           # BootLoader(), as in tests/gui/SelectionTest.cpp
  tests/package/PackageImagesTest.cpp    # the fixture PackageImage hides package/'s type
)

# Every target defined below <dir>, the folder's own first.
function(kvd_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kvd_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The project's own compiled targets (not GoogleTest's of a cross build, which live
# outside the source folder).
function(kvd_compiled_targets out)
  kvd_targets_below(${PROJECT_SOURCE_DIR} all)
  set(result)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    string(FIND "${dir}/" "${PROJECT_SOURCE_DIR}/" at)
    if(at EQUAL 0 AND type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      list(APPEND result ${t})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(kvd_speed_up_build)
  kvd_compiled_targets(targets)
  # Files of another folder are marked with set_source_files_properties(DIRECTORY), which
  # came with CMake 3.18; older ones build every file alone.
  if(KVD_UNITY AND NOT CMAKE_VERSION VERSION_LESS 3.18)
    set(alone)
    foreach(f ${kvd_unity_alone})
      list(APPEND alone ${PROJECT_SOURCE_DIR}/${f})
    endforeach()
    foreach(t ${targets})
      set_target_properties(${t} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KVD_UNITY_BATCH})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A test (global class) on a fixture of an anonymous namespace is fine in its own
        # file; GCC warns about it only when the file is included in a batch.
        target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      endif()
      # A source's properties belong to the folder of the target that compiles it.
      get_target_property(dir ${t} SOURCE_DIR)
      get_target_property(sources ${t} SOURCES)
      foreach(source ${sources})
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
        if(path IN_LIST alone)
          set_source_files_properties(${path} DIRECTORY ${dir}
            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endif()
endfunction()

kvd_speed_up_build()
