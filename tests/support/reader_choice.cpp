#include "reader_choice.h"

const std::vector<ReaderChoiceCase>& reader_choice_cases()
{
    static const std::string magic = "VistrelSerialize";
    static const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    static const std::vector<ReaderChoiceCase> cases = {
        // By extension, when the content is the format's; else refused,
        // naming the format and what the content looks like.
        {"Lower3ds", "a.3ds", "", format_3ds, "Not a 3DS file: %s (it is empty)"},
        {"Upper3dsOverNativeContent", "a.3DS", magic, format_3ds,
         "Not a 3DS file: %s (it looks like a native .vsl model)"},
        {"MixedDxfOver3dsContent", "a.Dxf", "MM", format_dxf, "Not a DXF file: %s (it looks like a 3DS model)"},
        {"UpperVsl", "a.VSL", "", format_vsl, "Not a VSL file: %s (it is empty)"},
        {"VslWithoutMagic", "d.vsl", "MM not native", format_vsl, "Not a VSL file: %s (it looks like a 3DS model)"},
        {"FiveCharacters", "x.3ds", "0\nSECTION", format_3ds, "Not a 3DS file: %s (it looks like a DXF drawing)"},
        {"PngUnder3ds", "p.3ds", png, format_3ds, "Not a 3DS file: %s (it looks like a PNG image)"},
        {"Upper3dsOfItsFormat", "b.3DS", std::string("MM\x06\0\0\0", 6), format_3ds, nullptr},
        {"DxfOfItsFormat", "c.dxf", "  0\r\nSECTION\r\n  0\r\nEOF\r\n", format_dxf, nullptr},
        // Four characters or fewer: sniffed, even when they spell an extension.
        {"FourCharactersNative", ".dxf", magic, format_vsl, nullptr},
        {"FourCharactersText", ".3ds", "0\n", format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like text)"},
        {"ThreeCharactersNative", "vsl", magic, format_vsl, nullptr},
        // An extension not at the end counts for nothing.
        {"ExtensionNotAtTheEnd3ds", "a.3ds.bak", "MM\x10", format_3ds, nullptr},
        {"ExtensionNotAtTheEndText", "b.3ds.bak", "0\nEOF\n", format_dxf, nullptr},
        {"ExtensionNotAtTheEndNative", "g.vsl.old", magic + "rest", format_vsl, nullptr},
        // Sniffed: each format by its content test, in the table's order;
        // anything else is refused.
        {"Sniff3ds", "h", "MM\x01\x02", format_3ds, nullptr},
        {"SniffNative", "model.bin", magic + "rest", format_vsl, nullptr},
        {"SniffMagicAlone", "j", magic, format_vsl, nullptr},
        {"SniffShortMagic", "short.bin", magic.substr(0, 15), format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like text)"},
        {"SniffOneM", "m.bin", "M", format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like text)"},
        {"SniffEmpty", "empty.bin", "", format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it is empty)"},
        {"SniffText", "n.txt", "0\nSECTION\n2\nENTITIES\n0\nEOF\n", format_dxf, nullptr},
        {"SniffBinaryDxf", "o.bin", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0EOF\0", 28), format_dxf, nullptr},
        {"SniffPng", "picture.png", png, format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like a PNG image)"},
        {"SniffObj", "cube.txt", "# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", format_obj, nullptr},
        {"ObjOfItsFormat", "cube.obj", "# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", format_obj, nullptr},
        // Text under an OBJ's name that the content test does not take goes
        // to the reader, which judges it.
        {"ObjTheTestDoesNotKnow", "odd.obj", "Ka 1 1 1\nv 0 0 0\n", format_obj, nullptr},
        {"PngUnderObj", "p.obj", png, format_obj, "Not an OBJ file: %s (it looks like a PNG image)"},
        // glTF by either extension, else by the .glb magic or JSON naming its asset.
        {"EmptyGltf", "a.gltf", "", format_gltf, nullptr},
        {"UpperGlbOver3dsContent", "a.GLB", "MM", format_gltf, nullptr},
        {"PngUnderGlb", "a.glb", png, format_gltf, "Not a GLB file: %s (it looks like a PNG image)"},
        {"SniffGlb", "g.bin", std::string("glTF\x02\0\0\0\x0c\0\0\0", 12), format_gltf, nullptr},
        {"SniffGltfJson", "model.json", "\n{\"asset\":{\"version\":\"2.0\"}}", format_gltf, nullptr},
        {"SniffJsonWithoutAsset", "other.json", "{\"version\":\"2.0\"}", format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like text)"},
        // The mesh formats: by extension, else PLY and OFF by their first
        // line, STL by the size a binary count implies or by "solid". Their
        // readers, and glTF's and OBJ's, judge what they are given under
        // their names, unless it is another kind of file altogether.
        {"EmptyStl", "a.stl", "", format_stl, nullptr},
        {"UpperPlyOverSolid", "a.PLY", "solid x\nendsolid x\n", format_ply, nullptr},
        {"OffOverNativeContent", "a.off", magic, format_off, nullptr},
        {"ZipUnderStl", "a.stl", "PK\x03\x04 rest", format_stl, "Not an STL file: %s (it looks like a ZIP archive)"},
        {"SniffStlText", "s", "solid x\nendsolid x\n", format_stl, nullptr},
        {"SniffStlBinary", "b.bin", std::string(84, '\0'), format_stl, nullptr},
        {"SniffStlBinaryOfTheWrongSize", "c.bin", std::string(85, '\0'), format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like binary data)"},
        {"StlBinaryOfTheWrongSize", "c.stl", std::string(85, '\0'), format_stl, nullptr},
        {"SniffPly", "p.dat",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
         "property float z\nend_header\n1 2 3\n",
         format_ply, nullptr},
        {"SniffPlyAlone", "q", "ply", format_unknown,
         "Not a 3DS, VSL, GLTF, PLY, OFF, STL, OBJ or DXF file: %s (it looks like text)"},
        {"SniffOff", "o", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", format_off, nullptr},
        {"FourCharactersOff", ".stl", "COFF\n0 0 0\n", format_off, nullptr},
    };
    return cases;
}
