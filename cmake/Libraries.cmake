# The product's libraries, one per subsystem, and the check that keeps their dependencies pointing
# one way.
#
# orvane_library(<name>
#     INCLUDES <regex>...        the include paths that are this library's own headers, e.g. "core/robots/"
#     SOURCES <file>...          relative to the calling folder, listed one by one
#     [DEPENDS <library>...]     the product libraries below this one: the only ones whose headers it
#                                may include
#     [HEADERS_FROM <header>...] single header-only files it may include without linking their library
#     [LIBS <target>...]         other public link libraries (Qt modules, ...)
#     [PRIVATE_LIBS <target>...] private link libraries
#     [WIDGETS])                 a library of the user interface; all others must not link Qt Gui
#
# At the end of the configure step every library's sources are read: a project include that belongs
# neither to the library itself, nor to a library it depends on (directly or through others), nor to
# its HEADERS_FROM fails the configure step, and so does a cycle among the libraries.
function(orvane_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WIDGETS" "" "INCLUDES;SOURCES;DEPENDS;HEADERS_FROM;LIBS;PRIVATE_LIBS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_INCLUDES OR NOT arg_SOURCES)
        message(FATAL_ERROR "orvane_library(${name}): INCLUDES and SOURCES are required (${arg_UNPARSED_ARGUMENTS})")
    endif()
    list(TRANSFORM arg_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    add_library(${name} STATIC ${arg_SOURCES})
    if(arg_WIDGETS)
        orvane_precompile(${name} widgets)
    else()
        orvane_precompile(${name} core)
        set_property(GLOBAL APPEND PROPERTY ORVANE_CORE_LIBRARIES ${name})
    endif()
    # Headers are included from the source root: "core/robots/robots_txt.h".
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC orvane_compile_settings ${arg_DEPENDS} ${arg_LIBS} PRIVATE ${arg_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES
        ORVANE_INCLUDES "${arg_INCLUDES}" ORVANE_DEPENDS "${arg_DEPENDS}"
        ORVANE_HEADERS_FROM "${arg_HEADERS_FROM}" ORVANE_WIDGETS "${arg_WIDGETS}")
    set_property(GLOBAL APPEND PROPERTY ORVANE_LIBRARIES ${name})
endfunction()

# The project headers `file` includes (paths from the source root, or a neighbour's bare name), into `out`.
function(orvane_included_headers file out)
    file(STRINGS "${file}" lines REGEX "^#include \"")
    list(TRANSFORM lines REPLACE "^#include \"([^\"]+)\".*" "\\1")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The libraries `name` depends on, directly or through others, into `out`; a cycle back to `path`'s
# first library fails.
function(_orvane_dependencies_below name path out)
    set(below)
    get_target_property(direct ${name} ORVANE_DEPENDS)
    foreach(dependency IN LISTS direct)
        if(NOT TARGET ${dependency})
            message(FATAL_ERROR "${name} depends on ${dependency}, which is no library of the product")
        endif()
        if(dependency IN_LIST path)
            string(REPLACE ";" " -> " cycle "${path};${dependency}")
            message(FATAL_ERROR "The libraries depend on each other in a cycle: ${cycle}")
        endif()
        _orvane_dependencies_below(${dependency} "${path};${dependency}" indirect)
        list(APPEND below ${dependency} ${indirect})
    endforeach()
    list(REMOVE_DUPLICATES below)
    set(${out} "${below}" PARENT_SCOPE)
endfunction()

function(orvane_check_libraries)
    get_property(libraries GLOBAL PROPERTY ORVANE_LIBRARIES)
    foreach(library IN LISTS libraries)
        _orvane_dependencies_below(${library} ${library} below)
        get_target_property(widgets ${library} ORVANE_WIDGETS)
        get_target_property(allowed ${library} ORVANE_INCLUDES)
        foreach(dependency IN LISTS below)
            get_target_property(includes ${dependency} ORVANE_INCLUDES)
            list(APPEND allowed ${includes})
            get_target_property(dependency_widgets ${dependency} ORVANE_WIDGETS)
            if(dependency_widgets AND NOT widgets)
                message(FATAL_ERROR "${library} is below the user interface and must not depend on ${dependency}")
            endif()
        endforeach()
        get_target_property(headers ${library} ORVANE_HEADERS_FROM)
        foreach(header IN LISTS headers)
            string(REPLACE "." "\\." header "${header}")
            list(APPEND allowed "${header}$")
        endforeach()
        list(JOIN allowed "|" allowed_pattern)

        get_target_property(sources ${library} SOURCES)
        foreach(source IN LISTS sources)
            if(NOT source MATCHES "\\.(h|cpp)$")
                continue()
            endif()
            orvane_included_headers("${source}" includes)
            foreach(included IN LISTS includes)
                # A bare name is a neighbour in the same folder.
                if(NOT included MATCHES "/" OR included MATCHES "^(${allowed_pattern})")
                    continue()
                endif()
                message(FATAL_ERROR "${source} includes \"${included}\", which is outside ${library} and the "
                                    "libraries below it (${below})")
            endforeach()
        endforeach()

        # Everything below the user interface stays usable without a display.
        get_target_property(linked ${library} LINK_LIBRARIES)
        if(NOT widgets AND linked MATCHES "Qt6::(Widgets|Gui|Svg|WebEngine)")
            message(FATAL_ERROR "${library} is below the user interface and must not link a GUI module: ${linked}")
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL orvane_check_libraries)
