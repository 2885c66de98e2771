# Settings are named only through the key table: a setting's stored name spelled as a string in any
# other source file fails the configure step. A JSON record member that happens to share a setting's
# name (`notice["privacy_mode"] = ...` in a log record or a bundle manifest) is a record, not a
# setting, and is allowed.
function(orvane_check_settings_keys)
    set(table "${PROJECT_SOURCE_DIR}/src/core/settings_keys.h")
    file(STRINGS "${table}" key_lines REGEX "SettingKey<[^>]*> [A-Z_]+\\{\"[a-z_]+\"")
    set(names "")
    foreach(line IN LISTS key_lines)
        string(REGEX MATCH "\\{\"([a-z_]+)\"" unused "${line}")
        list(APPEND names "${CMAKE_MATCH_1}")
    endforeach()
    list(LENGTH names count)
    if(count LESS 20)
        message(FATAL_ERROR "The settings key check found only ${count} keys in ${table}")
    endif()
    file(GLOB_RECURSE sources "${PROJECT_SOURCE_DIR}/src/*.h" "${PROJECT_SOURCE_DIR}/src/*.cpp"
        "${PROJECT_SOURCE_DIR}/tools/*.h" "${PROJECT_SOURCE_DIR}/tools/*.cpp")
    list(REMOVE_ITEM sources "${table}")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" quoted REGEX "\"[a-z_]+\"")
        foreach(line IN LISTS quoted)
            foreach(name IN LISTS names)
                string(FIND "${line}" "\"${name}\"" at)
                if(at GREATER -1 AND NOT line MATCHES "\\[\"${name}\"\\] = ")
                    message(FATAL_ERROR "${source} spells the setting \"${name}\" outside the key table "
                                        "(src/core/settings_keys.h): ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()
orvane_check_settings_keys()
