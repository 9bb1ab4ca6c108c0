# Most of what each of our files compiles is Qt's headers, and nearly every
# target includes the same few. They are compiled once and reused by every
# target: one set of QtCore's headers, and one of QtCore's, QtGui's and
# QtWidgets' for the targets that link QtWidgets.
#
# A target takes a set only where including it changes nothing: GCC uses a
# precompiled header only where every macro defined when it was made
# (QT_CORE_LIB, QT_WIDGETS_LIB, ...) is defined the same way, and QtWidgets'
# headers redefine qApp, so they stay out of targets that do not link it.
# Targets of plain C++ (the protocol core, the gateway's framing, the
# simulator) are left as they are.
option(PV28D4N_PRECOMPILED_QT_HEADERS "Compile Qt's common headers once and reuse them in every target" ON)

set(pv28d4n_plain_cxx_targets pv28d4n_protocol pv28d4n_gateway pv28d4n-sim)

set(pv28d4n_qt_core_headers
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QMap>
  <QtCore/QHash> <QtCore/QSet> <QtCore/QStringList> <QtCore/QCoreApplication>
  <QtCore/QTimer> <QtCore/QElapsedTimer> <QtCore/QDateTime> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QDir> <QtCore/QTextStream> <QtCore/QPointer>
  <QtCore/QLocale> <QtCore/QRegularExpression> <QtCore/QJsonDocument>
  <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QTemporaryDir> <QtCore/QProcess>
  <string> <vector> <optional> <memory> <functional> <cstdint>)
set(pv28d4n_qt_widgets_headers
  ${pv28d4n_qt_core_headers}
  <QtGui/QPainter> <QtGui/QKeyEvent> <QtGui/QFont>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QLabel>
  <QtWidgets/QLineEdit> <QtWidgets/QPushButton> <QtWidgets/QComboBox>
  <QtWidgets/QMessageBox> <QtWidgets/QMenu>)

function(pv28d4n_add_qt_headers_targets)
  add_library(pv28d4n_qt_core_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/qt_headers.cpp)
  target_link_libraries(pv28d4n_qt_core_headers PRIVATE Qt6::Core)
  target_precompile_headers(pv28d4n_qt_core_headers PRIVATE ${pv28d4n_qt_core_headers})
  add_library(pv28d4n_qt_widgets_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/qt_headers.cpp)
  target_link_libraries(pv28d4n_qt_widgets_headers PRIVATE Qt6::Widgets)
  target_precompile_headers(pv28d4n_qt_widgets_headers PRIVATE ${pv28d4n_qt_widgets_headers})
endfunction()

# Sets OUT to TRUE when TARGET links QtWidgets, directly or through our
# libraries, else to whether it links QtCore ("CORE") or neither ("").
function(pv28d4n_qt_use target out)
  set(use "")
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(library IN LISTS direct interface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(library STREQUAL "Qt6::Widgets")
      set(use WIDGETS)
      break()
    elseif(library MATCHES "^Qt6::")
      set(use CORE)
    elseif(library MATCHES "^pv28d4n" AND TARGET ${library})
      pv28d4n_qt_use(${library} library_use)
      if(library_use STREQUAL "WIDGETS")
        set(use WIDGETS)
        break()
      elseif(library_use STREQUAL "CORE")
        set(use CORE)
      endif()
    endif()
  endforeach()
  set(${out} "${use}" PARENT_SCOPE)
endfunction()

# Every target below DIRECTORY that uses Qt takes the set that fits it.
function(pv28d4n_reuse_qt_headers directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST pv28d4n_plain_cxx_targets OR target MATCHES "^pv28d4n_qt_.*_headers$"
       OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    pv28d4n_qt_use(${target} use)
    if(use STREQUAL "WIDGETS")
      target_precompile_headers(${target} REUSE_FROM pv28d4n_qt_widgets_headers)
    elseif(use STREQUAL "CORE")
      target_precompile_headers(${target} REUSE_FROM pv28d4n_qt_core_headers)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    pv28d4n_reuse_qt_headers(${subdirectory})
  endforeach()
endfunction()
