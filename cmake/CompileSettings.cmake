# Compile settings shared by every target of the project.
add_library(orvane_compile_settings INTERFACE)
target_compile_features(orvane_compile_settings INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(orvane_compile_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wformat=2
    -fstack-protector-strong)
target_compile_definitions(orvane_compile_settings INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
target_link_options(orvane_compile_settings INTERFACE -Wl,-z,relro,-z,now)

if(ORVANE_SANITIZE)
    target_compile_options(orvane_compile_settings INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(orvane_compile_settings INTERFACE -fsanitize=address,undefined)
endif()
