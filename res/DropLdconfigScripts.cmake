# Run by CPack after it built the package: takes out the postinst and postrm that only call
# ldconfig, which CPack adds for any library under /usr/lib, and builds the package again from
# the same tree with root as the owner of every file and every directory 0755, as the install
# made them under the build's umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    file(STRINGS ${tree}/DEBIAN/${script} lines)
    list(FILTER lines EXCLUDE REGEX "^#!|^set -e|^$|ldconfig|^fi$|^if ")
    if(lines)
      message(FATAL_ERROR "${script} does more than call ldconfig: ${lines}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  file(GLOB_RECURSE directories LIST_DIRECTORIES true ${tree}/usr/*)
  list(FILTER directories EXCLUDE REGEX "/DEBIAN")
  foreach(directory IN LISTS directories ITEMS ${tree}/usr)
    if(IS_DIRECTORY ${directory})
      file(CHMOD ${directory} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  file(CHMOD ${tree} ${tree}/DEBIAN DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
