# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any
# report ends the process so that a test fails instead of printing and going on.
if(PELORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer: a build of its own, as it cannot be combined with the
# address sanitizer.
if(PELORA_TSAN)
    if(PELORA_SANITIZE)
        message(FATAL_ERROR "PELORA_TSAN and PELORA_SANITIZE exclude each other")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Coverage for the fuzzers in every library they link.
if(PELORA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
