# Every target of the project compiles with warnings as errors.
function(pelora_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
        -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2
        -Wimplicit-fallthrough -Werror)
endfunction()
