#include "reader_choice.h"

const std::vector<ReaderChoiceCase>& reader_choice_cases()
{
    static const std::string magic = "VistrelSerialize";
    static const std::vector<ReaderChoiceCase> cases = {
        // By extension, whatever the content.
        {"Lower3ds", "a.3ds", "", reader_3ds},
        {"Upper3dsOverNativeContent", "a.3DS", magic, reader_3ds},
        {"MixedDxfOver3dsContent", "a.Dxf", "MM", reader_dxf},
        {"UpperVsl", "a.VSL", "", reader_native},
        {"VslWithoutMagic", "d.vsl", "MM not native", reader_native},
        {"FiveCharacters", "x.3ds", "0\nSECTION", reader_3ds},
        // Four characters or fewer: sniffed, even when they spell an extension.
        {"FourCharactersNative", ".dxf", magic, reader_native},
        {"FourCharactersText", ".3ds", "0\n", reader_dxf},
        {"ThreeCharactersNative", "vsl", magic, reader_native},
        // An extension not at the end counts for nothing.
        {"ExtensionNotAtTheEnd3ds", "a.3ds.bak", "MM\x10", reader_3ds},
        {"ExtensionNotAtTheEndText", "b.3ds.bak", "0\nEOF\n", reader_dxf},
        {"ExtensionNotAtTheEndNative", "g.vsl.old", magic + "rest", reader_native},
        // Sniffed: 3DS by its main chunk, native by the whole magic, else DXF.
        {"Sniff3ds", "h", "MM\x01\x02", reader_3ds},
        {"SniffNative", "model.bin", magic + "rest", reader_native},
        {"SniffMagicAlone", "j", magic, reader_native},
        {"SniffShortMagic", "short.bin", magic.substr(0, 15), reader_dxf},
        {"SniffOneM", "m.bin", "M", reader_dxf},
        {"SniffEmpty", "empty.bin", "", reader_dxf},
        {"SniffText", "n.txt", "0\nSECTION\n2\nENTITIES\n0\nEOF\n", reader_dxf},
    };
    return cases;
}
