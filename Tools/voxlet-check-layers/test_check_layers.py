#!/usr/bin/env python3
"""The layer check reports each kind of breach, and nothing in a clean tree."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


class LayerCheckTests(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        root = tree({
            "Sources/Base/Error.hpp": "#include <string>\n",
            "Sources/OrgCore/Parser/detail/State.hpp": '#include "Base/Error.hpp"\n#include <nlohmann/json.hpp>\n',
            "Sources/OrgCore/Renderer/Writer.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
            "Sources/VoxletCore/Foundation/Config.hpp": '#include "OrgCore/Tree/OrgNode.hpp"\n#include <fmt/format.h>\n',
            "Sources/VoxletCore/Platform/Files.cpp": '#include "VoxletCore/Extensions/UUID.hpp"\n',
            "Sources/Voxlet/UI/Tray.cpp": '#include <QMenu>\n#include "VoxletCore/Foundation/Config.hpp"\n',
            "Tests/OrgCore/Parser/StateTests.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
        })
        self.assertEqual(check_layers.check(root), [])

    def test_each_breach_is_reported(self):
        root = tree({
            "Sources/OrgCore/Tree/OrgNode.cpp": '#include "VoxletCore/Foundation/Config.hpp"\n',
            "Sources/Concurrency/Task.cpp": '#include "OrgCore/Tree/OrgNode.hpp"\n',
            "Sources/VoxletCore/Audio/Engine.cpp": '#include <QObject>\n#include "Voxlet/App/Main.hpp"\n',
            "Sources/VoxletCore/Text/Reader.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
            "Tools/org-parse/main.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
            "Sources/VoxletCore/Synthesis/Style.hpp": "#include <onnxruntime_cxx_api.h>\n",
            "Sources/VoxletCore/Platform/Store.cpp": '#include "VoxletCore/Foundation/VLog.hpp"\n'
                                                     '#include "VoxletCore/Extensions/UUID.hpp"\n',
        })
        found = "\n".join(check_layers.check(root))
        for expected in (
            "OrgNode.cpp:1", "OrgCore may not include VoxletCore",
            "Concurrency may not include OrgCore",
            "the core does not use Qt", "VoxletCore may not include Voxlet",
            "Reader.cpp:1", "main.cpp:1", "OrgCore's detail/ headers are its own",
            "Style.hpp:1", "a public header names a third-party library",
            "Store.cpp:1", "Platform may not include Foundation",
        ):
            self.assertIn(expected, found)
        self.assertNotIn("Store.cpp:2", found)


if __name__ == "__main__":
    unittest.main()
