# The update dialog, its engine thread and the password query (part of kvd_gui).
target_sources(kvd_gui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EngineEnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasswordQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogView.cpp)
