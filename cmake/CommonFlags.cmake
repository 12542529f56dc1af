# Flags every target shares: one place for the standard, warnings and hardening.
add_library(quillvane_flags INTERFACE)
target_compile_features(quillvane_flags INTERFACE cxx_std_20)
target_compile_options(quillvane_flags INTERFACE
    -Wall -Wextra
    $<$<CONFIG:Debug>:-Werror>
    -fstack-protector-strong)
target_compile_definitions(quillvane_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)

# Warnings as errors: always in Debug, and wherever the test command builds.
option(QUILLVANE_WERROR "Treat warnings as errors" OFF)
if(QUILLVANE_WERROR)
    target_compile_options(quillvane_flags INTERFACE -Werror)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer for every target; any report ends the program.
option(QUILLVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# Fuzz targets need clang and libFuzzer; the rest of the build is then instrumented for them.
option(QUILLVANE_BUILD_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(QUILLVANE_SANITIZE)
    set(QV_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    if(QUILLVANE_BUILD_FUZZ)
        list(APPEND QV_SANITIZERS -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${QV_SANITIZERS})
    add_link_options(-fsanitize=address,undefined)
endif()
