# Installation of what a user links: libzelto.so, libzelto_platform.so, their public headers (under
# include/zelto, so that "session/lsxsessi.h" reads the same installed as in the source tree), a CMake package
# config (find_package(Zelto) gives Zelto::zelto and Zelto::zelto_platform) and a pkg-config file (zelto).
include(CMakePackageConfigHelpers)

set(ZELTO_PUBLIC_HEADERS
    session/export.h session/lsxsessi.h session/cache.h session/colors.h
    richtext/rtitemi.h richtext/cdlist.h richtext/exporttypes.h
    chunk/rtchunki.h chunk/alteraction.h chunk/chunkdef.h
    render/render.h export/icszones.h
    collection/collection.h
    richtext/fontspec.h richtext/pabdef.h)
set(ZELTO_PLATFORM_PUBLIC_HEADERS
    platform/api.h platform/host.h
    platform/records/types.h platform/records/cdrecords.h platform/records/le.h platform/text/charset.h
    platform/store/store.h platform/store/store_host.h
    platform/em/em.h platform/kernel/kernel.h)

target_compile_features(zelto PUBLIC cxx_std_20)
target_compile_features(zelto_platform PUBLIC cxx_std_20)

# Every other header that declares a role libzelto_platform.so exports (PLATFORM_API), with what it includes.
list(APPEND ZELTO_PLATFORM_PUBLIC_HEADERS
     platform/records/enumcd.h platform/store/objects.h platform/search/search.h platform/view/view.h
     platform/formula/formula.h platform/text/charset.h platform/time/timedate.h platform/time/timetext.h
     platform/names/names.h platform/idtable/idtable.h platform/compound/compound.h platform/filters/filters.h
     platform/image/imagereader.h platform/image/graphicconv.h platform/assist/icondraw.h platform/assist/imagesize.h
     platform/ods/ods.h
     platform/sign/sign.h)
list(REMOVE_DUPLICATES ZELTO_PLATFORM_PUBLIC_HEADERS)
foreach(header IN LISTS ZELTO_PUBLIC_HEADERS ZELTO_PLATFORM_PUBLIC_HEADERS)
  get_filename_component(subdir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelto/${subdir}
          COMPONENT zelto)
endforeach()

install(TARGETS zelto zelto_platform EXPORT ZeltoTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zelto
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zelto)
install(EXPORT ZeltoTargets NAMESPACE Zelto:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelto COMPONENT zelto)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ZeltoConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ZeltoConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelto)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZeltoConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZeltoConfig.cmake ${CMAKE_BINARY_DIR}/ZeltoConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zelto COMPONENT zelto)

# The pkg-config file takes its prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH ZELTO_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zelto.pc.in ${CMAKE_BINARY_DIR}/zelto.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zelto.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT zelto)
