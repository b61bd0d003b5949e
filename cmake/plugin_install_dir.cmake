# Where `cmake --install` puts a plug-in bundle: ~/<user folder> for a user when no install prefix
# was chosen (as Linux hosts look there first); with CMAKE_INSTALL_PREFIX given (say /usr),
# <prefix>/<system folder>, where hosts look system-wide. A folder named in `override`, when set,
# wins (relative: under the prefix).
#   kantorel_plugin_install_dir(RESULT OVERRIDE USER_FOLDER SYSTEM_FOLDER)
function(kantorel_plugin_install_dir result override user_folder system_folder)
  if(override)
    set(${result} "${override}" PARENT_SCOPE)
  elseif((CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
         AND DEFINED ENV{HOME})
    set(${result} "$ENV{HOME}/${user_folder}" PARENT_SCOPE)
  else()
    set(${result} "${system_folder}" PARENT_SCOPE)
  endif()
endfunction()
