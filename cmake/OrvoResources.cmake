# Embedded resources: one JUCE binary-data library built from Resources/.
# Tagged files are deflated and scrambled at build time by orvo_resource_packer
# (tools/ResourcePacker.cpp); plain files go in as they are. The resource list
# keeps the order below: tagged files first, then the plain ones. Files named
# with ORVO_PAGE_BUILT/ are made by the page build (tools/page/build.mjs).
set(ORVO_TAGGED_RESOURCES
    ORVO_PAGE_BUILT/index.html
    licenses.txt
    whatsnew.json
    help.json
    learn.json
    lang/lang-de-help.json
    lang/lang-de-learn.json
    lang/lang-de-page.json
    lang/lang-de-ui.json
    lang/lang-de-whatsnew.json
    lang/lang-en-ui.json
    lang/lang-es-help.json
    lang/lang-es-learn.json
    lang/lang-es-page.json
    lang/lang-es-ui.json
    lang/lang-es-whatsnew.json
    lang/lang-fr-help.json
    lang/lang-fr-learn.json
    lang/lang-fr-page.json
    lang/lang-fr-ui.json
    lang/lang-fr-whatsnew.json
    lang/lang-kinds.json
    lang/lang-nl-help.json
    lang/lang-nl-learn.json
    lang/lang-nl-page.json
    lang/lang-nl-ui.json
    lang/lang-nl-whatsnew.json
    lang/lang-packs.json)

set(ORVO_PLAIN_RESOURCES
    ORVO_PAGE_BUILT/fonts/Audiowide-Regular.ttf
    ORVO_PAGE_BUILT/fonts/HomemadeApple-Regular.ttf
    presets/factory.json
    juce/index.js
    juce/check_native_interop.js)

# Where a resource's file is: below Resources/, or made by the page build.
function(orvo_resource_source file out_var)
    if(file MATCHES "^ORVO_PAGE_BUILT/(.*)$")
        set(${out_var} "${CMAKE_BINARY_DIR}/page/${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out_var} "${CMAKE_SOURCE_DIR}/Resources/${file}" PARENT_SCOPE)
    endif()
endfunction()

# The page: Resources/page/ bundled by esbuild into one index.html, and the
# fonts unpacked to TrueType, in <build>/page. The npm packages come from
# package-lock.json; a tree without them gets them here.
function(orvo_add_page_build out_dir)
    find_program(ORVO_NODE node REQUIRED)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/node_modules/esbuild/package.json")
        find_program(ORVO_NPM npm REQUIRED)
        execute_process(COMMAND "${ORVO_NPM}" ci --no-audit --no-fund --loglevel=error
            WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" RESULT_VARIABLE npm_result)
        if(NOT npm_result EQUAL 0)
            message(FATAL_ERROR "npm ci failed: the page cannot be built")
        endif()
    endif()
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Resources/page/*")
    set(outputs "${out_dir}/index.html" "${out_dir}/fonts/Audiowide-Regular.ttf"
                "${out_dir}/fonts/HomemadeApple-Regular.ttf")
    foreach(output IN LISTS outputs)
        if(NOT EXISTS "${output}")
            get_filename_component(folder "${output}" DIRECTORY)
            file(MAKE_DIRECTORY "${folder}")
            file(WRITE "${output}" "")
            execute_process(COMMAND touch -d @0 "${output}")
        endif()
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${ORVO_NODE}" "${CMAKE_SOURCE_DIR}/tools/page/build.mjs" "${out_dir}"
        DEPENDS ${page_sources} "${CMAKE_SOURCE_DIR}/tools/page/build.mjs" "${CMAKE_SOURCE_DIR}/package-lock.json"
        WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
        COMMENT "Building the page"
        VERBATIM)
endfunction()

# Builds the packer and the resource library and links the library into target.
function(orvo_add_resources target)
    set(ORVO_PAGE_BUILD_DIR "${CMAKE_BINARY_DIR}/page" PARENT_SCOPE)
    set(page_dir "${CMAKE_BINARY_DIR}/page")
    orvo_add_page_build("${page_dir}")
    find_package(ZLIB REQUIRED)
    add_executable(orvo_resource_packer "${CMAKE_SOURCE_DIR}/tools/ResourcePacker.cpp")
    target_include_directories(orvo_resource_packer PRIVATE "${CMAKE_SOURCE_DIR}/Source")
    target_link_libraries(orvo_resource_packer PRIVATE ZLIB::ZLIB)
    orvo_strict_warnings("${CMAKE_SOURCE_DIR}/tools/ResourcePacker.cpp")

    set(packed_dir "${CMAKE_BINARY_DIR}/packed_resources")
    file(MAKE_DIRECTORY "${packed_dir}")
    set(inputs)
    set(names)

    # Identifiers come from the file name alone, so names must be unique.
    foreach(file IN LISTS ORVO_TAGGED_RESOURCES ORVO_PLAIN_RESOURCES)
        get_filename_component(name "${file}" NAME)
        if(name IN_LIST names)
            message(FATAL_ERROR "Two embedded resources are named ${name}")
        endif()
        list(APPEND names "${name}")
    endforeach()

    foreach(file IN LISTS ORVO_TAGGED_RESOURCES)
        orvo_resource_source("${file}" source)
        get_filename_component(name "${file}" NAME)
        set(packed "${packed_dir}/${name}")
        # juce_add_binary_data wants every input to exist when configuring;
        # a stand-in dated 1970 is older than its source, so it is always rebuilt.
        if(NOT EXISTS "${packed}")
            file(WRITE "${packed}" "")
            execute_process(COMMAND touch -d @0 "${packed}")
        endif()
        add_custom_command(OUTPUT "${packed}"
            COMMAND orvo_resource_packer "${source}" "${packed}"
            DEPENDS orvo_resource_packer "${source}"
            COMMENT "Packing resource ${name}"
            VERBATIM)
        list(APPEND inputs "${packed}")
    endforeach()

    foreach(file IN LISTS ORVO_PLAIN_RESOURCES)
        orvo_resource_source("${file}" source)
        list(APPEND inputs "${source}")
    endforeach()

    juce_add_binary_data(OrvoResourceData
        NAMESPACE OrvoResourceData
        HEADER_NAME OrvoResourceData.h
        SOURCES ${inputs})
    set_target_properties(OrvoResourceData PROPERTIES POSITION_INDEPENDENT_CODE ON)

    # JUCE's generator step depends only on its list of names; make it follow
    # the files' contents too.
    add_custom_command(
        OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_OrvoResourceData/JuceLibraryCode/BinaryData1.cpp"
        APPEND DEPENDS ${inputs})

    target_link_libraries(${target} PRIVATE OrvoResourceData)
endfunction()
