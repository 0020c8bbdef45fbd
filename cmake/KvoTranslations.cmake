# kvo_embed_translations(<target> <name> <resource-prefix> <ts files...>)
# Compiles the .ts sources with lrelease at build time and compiles the resulting .qm
# files into <target> under <resource-prefix>, through a generated <name>.qrc. For a
# static target the resources are registered with Q_INIT_RESOURCE(<name>).
function(kvo_embed_translations target name prefix)
  set(_ts)
  foreach(_f ${ARGN})
    get_filename_component(_abs ${_f} ABSOLUTE)
    list(APPEND _ts ${_abs})
  endforeach()
  set(_qm_dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set_source_files_properties(${_ts} PROPERTIES OUTPUT_LOCATION ${_qm_dir})
  qt5_add_translation(_qm ${_ts})
  set(_body "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"${prefix}\">\n")
  foreach(_f ${_qm})
    get_filename_component(_n ${_f} NAME)
    string(APPEND _body "        <file alias=\"${_n}\">${name}/${_n}</file>\n")
  endforeach()
  string(APPEND _body "    </qresource>\n</RCC>\n")
  set(_qrc ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc)
  file(CONFIGURE OUTPUT ${_qrc} CONTENT "${_body}")
  qt5_add_resources(_rcc ${_qrc})
  set_source_files_properties(${_rcc} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${_qm} ${_rcc})
endfunction()

# kvo_lupdate(<source folder> <ts files...>): the target kvo_lupdate brings the .ts files
# up to date with the tr() texts of the folder (no line numbers, obsolete texts dropped):
#   cmake --build build --target kvo_lupdate
# then translate what it marks unfinished.
function(kvo_lupdate folder)
  if(NOT TARGET Qt5::lupdate)
    return()
  endif()
  if(NOT TARGET kvo_lupdate)
    add_custom_target(kvo_lupdate)
  endif()
  get_filename_component(_dir ${folder} ABSOLUTE)
  set(_ts)
  foreach(_f ${ARGN})
    get_filename_component(_abs ${_f} ABSOLUTE)
    list(APPEND _ts ${_abs})
  endforeach()
  string(MAKE_C_IDENTIFIER "${_dir}" _id)
  add_custom_target(kvo_lupdate_${_id}
    COMMAND Qt5::lupdate -silent -no-obsolete -locations none ${_dir} -ts ${_ts}
    COMMENT "lupdate ${folder}" VERBATIM)
  add_dependencies(kvo_lupdate kvo_lupdate_${_id})
endfunction()
