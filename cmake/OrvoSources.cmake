# Every .cpp below Source/ belongs to the one shared library; new files need no edit here.
function(orvo_collect_sources out)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/Source/*.cpp"
        "${CMAKE_SOURCE_DIR}/Source/*.h")
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Our own code builds warning-free; JUCE's modules keep their own flags.
function(orvo_strict_warnings files)
    set(options -Wall -Wextra -Werror -Wno-missing-field-initializers)
    if(ORVO_SANITIZE)
        list(APPEND options -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    endif()
    if(ORVO_TSAN)
        # ThreadSanitizer cannot model fences; it warns where they are used.
        list(APPEND options -fsanitize=thread -fno-omit-frame-pointer -g -Wno-error=tsan)
    endif()
    set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# Tests and tools link the shared library and see the same JUCE configuration
# (its public definitions and the module headers) without compiling JUCE again.
function(orvo_use_shared_code target)
    target_link_libraries(${target} PRIVATE Orvo)
endfunction()
