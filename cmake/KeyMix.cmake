# The two key-mixing strings enter every ETXT key; files sealed under one pair open only
# under the same pair, so they are build settings rather than user settings.
set(KeyMixPrefix "Tq3Lm8ZrVc5NbY7Hs1WkDf9Gp" CACHE STRING
    "Key-mixing string placed before the passphrase digest (25 ASCII letters and digits)")
set(KeyMixSuffix "Jx6Pw2RnKe4UaS0Mv8CzQh3Yt" CACHE STRING
    "Key-mixing string placed after the passphrase digest (25 ASCII letters and digits)")

foreach(_var KeyMixPrefix KeyMixSuffix)
    string(LENGTH "${${_var}}" _len)
    if(NOT _len EQUAL 25 OR NOT "${${_var}}" MATCHES "^[A-Za-z0-9]+$")
        message(FATAL_ERROR
            "${_var} must be exactly 25 ASCII letters and digits; got \"${${_var}}\" (${_len} characters).")
    endif()
endforeach()
