# Flags every target shares: one place for the standard, warnings and hardening.
add_library(quillvane_flags INTERFACE)
target_compile_features(quillvane_flags INTERFACE cxx_std_20)
target_compile_options(quillvane_flags INTERFACE
    -Wall -Wextra
    $<$<CONFIG:Debug>:-Werror>
    -fstack-protector-strong)
target_compile_definitions(quillvane_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
