# Embedded resources: one JUCE binary-data library built from Resources/.
# Tagged files are deflated and scrambled at build time by orvo_resource_packer
# (tools/ResourcePacker.cpp); plain files go in as they are. The resource list
# keeps the order below: tagged files first, then the plain ones.
set(ORVO_TAGGED_RESOURCES
    index.html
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
    fonts/Audiowide-Regular.ttf
    fonts/HomemadeApple-Regular.ttf
    presets/factory.json
    juce/index.js
    juce/check_native_interop.js)

# Builds the packer and the resource library and links the library into target.
function(orvo_add_resources target)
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
        set(source "${CMAKE_SOURCE_DIR}/Resources/${file}")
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
        list(APPEND inputs "${CMAKE_SOURCE_DIR}/Resources/${file}")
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
