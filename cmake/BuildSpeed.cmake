# What makes a clean build cheaper: precompiled headers for the heavy headers nearly every
# translation unit pays for (Qt, nlohmann/json, QCoro, GoogleTest).
#
# Off by default for now: ccache cannot reuse a compilation that includes a precompiled header
# unless it is configured with sloppiness settings of its own, and the headers shared by the test
# programs (REUSE_FROM) still need a whole-suite run before they become the default of a clean build.
option(ORVANE_PCH "Precompile the heavy headers of the libraries and the tests" OFF)
if(ORVANE_PCH)
    # A precompiled header the compiler cannot use is compiled as text again: say so.
    target_compile_options(orvane_compile_settings INTERFACE -Winvalid-pch)
endif()

# The standard and Qt Core headers of the product libraries, and nlohmann/json and QCoro on top.
set(ORVANE_PCH_CORE_HEADERS
    <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <set> <string> <string_view>
    <utility> <vector>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
    <QRegularExpression> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
    <nlohmann/json.hpp> <QCoro/QCoroTask>)
set(ORVANE_PCH_WIDGET_HEADERS
    <QWidget> <QDialog> <QLabel> <QPushButton> <QVBoxLayout> <QHBoxLayout> <QLineEdit> <QComboBox>
    <QFrame>)
# The tests add GoogleTest. QTest stays out: what it declares depends on whether the program links Qt
# Gui, and the GUI tests share this header with the others.
set(ORVANE_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h> <QTemporaryDir> <QElapsedTimer> <thread> <atomic>)

# orvane_precompile(<target> core|widgets): the target's own precompiled header.
function(orvane_precompile target kind)
    if(NOT ORVANE_PCH)
        return()
    endif()
    set(headers ${ORVANE_PCH_CORE_HEADERS})
    if(kind STREQUAL "widgets")
        list(APPEND headers ${ORVANE_PCH_WIDGET_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Every test program reuses one precompiled header, built once by this small library with the
# same compile settings as the tests.
function(orvane_precompile_test target)
    if(NOT ORVANE_PCH)
        return()
    endif()
    if(NOT TARGET orvane_test_pch)
        file(WRITE "${PROJECT_BINARY_DIR}/orvane_test_pch.cpp" "// The precompiled header of the test programs.\n")
        add_library(orvane_test_pch STATIC "${PROJECT_BINARY_DIR}/orvane_test_pch.cpp")
        target_link_libraries(orvane_test_pch PRIVATE orvane_test_support)
        target_precompile_headers(orvane_test_pch PRIVATE ${ORVANE_PCH_CORE_HEADERS} ${ORVANE_PCH_TEST_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM orvane_test_pch)
endfunction()

# Unity builds: a library's sources compiled a batch at a time, so the heavy headers are parsed once
# per batch instead of once per source. Sources keep their helpers in anonymous namespaces, so two
# sources of one library must not define the same internal name.
option(ORVANE_UNITY "Compile the sources of the libraries that allow it in unity batches" OFF)
set(ORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

# orvane_unity(<target>): the target's sources in unity batches when ORVANE_UNITY is on.
#
# GCC warns about a coroutine frame or class holding a type of an anonymous namespace when that type
# comes from an included file, on the assumption that an included file is a header shared between
# sources. In a unity batch every source is an included file, so each coroutine that keeps such a
# helper across an await draws the warning; it says nothing about the code, only about the batching.
function(orvane_unity target)
    if(ORVANE_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH_SIZE})
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
endfunction()
