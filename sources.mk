# The sources of the library and of the plug-ins, one list read both by
# CMakeLists.txt and by the Octave package's Makefile (scripts/package.sh
# copies it). Paths are from the project's root; a new file goes into its
# list here, and nowhere else. Keep one `NAME := files` assignment per list,
# continued with a backslash at a line's end.

# The model core: the model record, its native image, reading a whole file.
VISTREL_CORE_SOURCES := src/vistrel.cpp src/file_info.cpp src/open_file.cpp src/save_file.cpp

# The importers (3DS, DXF) and the choice of reader: the loader's side.
VISTREL_IMPORT_SOURCES := src/c3ds.cpp src/c3ds_groups.cpp src/dxf.cpp src/dxf_blocks.cpp src/dxf_binary.cpp src/name_index.cpp src/formats.cpp

# The writers of other formats (OBJ, STL, PLY, glTF) and the table of
# output formats: the exporter's side.
VISTREL_WRITER_SOURCES := src/writers.cpp src/write_obj.cpp src/write_stl.cpp src/write_ply.cpp src/write_gltf.cpp

# The headers installed with libvistrel (include/vistrel/).
VISTREL_PUBLIC_HEADERS := src/vistrel.h src/c3ds.h src/dxf.h src/name_index.h src/formats.h src/writers.h src/repeated_message.h src/save_file.h

# The gateways: the loader (with the importers and the core) and the saver
# (with the core).
VISTREL_LOADER_SOURCES := mex/mexfunction.cpp
VISTREL_SAVER_SOURCES := mex/serialize.cpp
VISTREL_EXPORTER_SOURCES := mex/export.cpp
