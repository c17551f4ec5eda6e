# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any
# report ends the process so that a test fails instead of printing and going on.
if(PELORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for the fuzzers in every library they link.
if(PELORA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
