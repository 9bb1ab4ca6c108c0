# Fails when a text of the link library has no English in the CLI's link
# translation file, or the file still holds a text the library no longer has:
# lupdate, run on a copy as the pv28d4n_link_lupdate target runs it, must
# leave the copy as it is.
# Variables: LUPDATE, LINK_DIR, SOURCES (relative to LINK_DIR), TS_FILE, WORK_DIR.
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(ts_name "${TS_FILE}" NAME)
set(copy "${WORK_DIR}/${ts_name}")
file(COPY_FILE "${TS_FILE}" "${copy}")
# The library's own files; the generated ones (moc's) carry no texts.
set(link_sources "")
foreach(source IN LISTS SOURCES)
  if(NOT IS_ABSOLUTE "${source}")
    list(APPEND link_sources "${LINK_DIR}/${source}")
  endif()
endforeach()
execute_process(
  COMMAND "${LUPDATE}" -silent ${link_sources} -I "${LINK_DIR}/.." -ts "${copy}" -no-obsolete -locations none
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${status})")
endif()
file(READ "${copy}" updated)
# Not a list of lines: a text with an unbalanced "[" would run lines together.
set(untranslated "")
set(rest "${updated}")
string(FIND "${rest}" "type=\"unfinished\"" at)
while(NOT at EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(REGEX MATCH "<source>([^<]*)</source>[^<]*<translation $" entry "${before}")
  string(APPEND untranslated "\n  ${CMAKE_MATCH_1}")
  math(EXPR next "${at} + 1")
  string(SUBSTRING "${rest}" ${next} -1 rest)
  string(FIND "${rest}" "type=\"unfinished\"" at)
endwhile()
set(update_hint "Run: cmake --build BUILD --target pv28d4n_link_lupdate, and give each new text its English.")
if(untranslated)
  message(FATAL_ERROR "Texts of the link library without English in ${TS_FILE}:${untranslated}\n${update_hint}")
endif()
file(READ "${TS_FILE}" kept)
if(NOT kept STREQUAL updated)
  message(FATAL_ERROR "${TS_FILE} holds texts the link library no longer has, or is not as lupdate keeps it.\n${update_hint}")
endif()
