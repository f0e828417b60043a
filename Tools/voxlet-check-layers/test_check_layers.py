#!/usr/bin/env python3
"""The layer check reports each kind of breach, and nothing in a clean tree."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# A small tree that keeps every wall: each test plants one breach into it.
CLEAN = {
    "Sources/Base/Error.hpp": "#include <string>\n",
    "Sources/OrgCore/Parser/detail/State.hpp": '#include "Base/Error.hpp"\n#include <nlohmann/json.hpp>\n',
    "Sources/OrgCore/Renderer/Writer.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
    "Sources/VoxletCore/Export.hpp": "#pragma once\n",
    "Sources/VoxletCore/Foundation/Config.hpp": '#include "OrgCore/Tree/OrgNode.hpp"\n#include <fmt/format.h>\n'
                                                '#include "VoxletCore/Export.hpp"\n',
    "Sources/VoxletCore/Platform/Files.cpp": '#include "VoxletCore/Extensions/UUID.hpp"\n',
    "Sources/VoxletCore/Platform/detail/Sndfile.hpp": "#include <sndfile.h>\n",
    "Sources/VoxletCore/Onnx/detail/Runtime.hpp": "#include <onnxruntime_cxx_api.h>\n",
    "Sources/VoxletCore/Models/Catalog.cpp": '#include "VoxletCore/Foundation/Config.hpp"\n'
                                             '#include "VoxletCore/Models/detail/Paths.hpp"\n',
    "Sources/VoxletCore/Audio/Writer.cpp": '#include "VoxletCore/Platform/detail/Sndfile.hpp"\n',
    "Sources/VoxletCore/Recognition/Engine.cpp": '#include "VoxletCore/Onnx/detail/Runtime.hpp"\n'
                                                '#include "VoxletCore/Models/Catalog.hpp"\n'
                                                '#include "VoxletCore/Audio/Writer.hpp"\n',
    "Sources/VoxletCore/Session/AudioEngine.cpp": '#include "VoxletCore/Recognition/Engine.hpp"\n'
                                                  '#include "VoxletCore/Synthesis/Speech.hpp"\n',
    "Sources/Voxlet/Logic/Composable/Store.hpp": '#include "Concurrency/Task.hpp"\n',
    "Sources/Voxlet/Logic/Dependencies/SettingsClient.hpp": '#include "Voxlet/Logic/Composable/Store.hpp"\n',
    "Sources/Voxlet/Logic/Session/Feature.hpp": '#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"\n'
                                                '#include "Voxlet/Logic/HUD/HUDFeature.hpp"\n'
                                                '#include "Voxlet/Logic/Session/TextClient.hpp"\n',
    "Sources/Voxlet/Desktop/Clipboard.cpp": '#include "VoxletCore/Foundation/VLog.hpp"\n#include <X11/Xlib.h>\n',
    "Sources/Voxlet/UI/Tray.cpp": '#include <QMenu>\n#include "Voxlet/Logic/Session/Feature.hpp"\n'
                                  '#include "Voxlet/Desktop/HotKey.hpp"\n',
    "Sources/Voxlet/App/Root.cpp": '#include "Voxlet/UI/Tray.hpp"\n#include "Voxlet/Desktop/Clipboard.hpp"\n'
                                   '#include "Voxlet/Logic/Session/Feature.hpp"\n'
                                   '#include "Voxlet/Logic/Session/TextClient.hpp"\n',
    "Tests/OrgCore/Parser/StateTests.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
    "Tests/VoxletCore/Models/CatalogTests.cpp": '#include "VoxletCore/Session/detail/Spans.hpp"\n',
}


def tree(files):
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


def planted(extra):
    files = dict(CLEAN)
    for name, text in extra.items():
        files[name] = files.get(name, "") + text
    return "\n".join(check_layers.check(tree(files)))


class LayerCheckTests(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        self.assertEqual(check_layers.check(tree(CLEAN)), [])

    def test_each_breach_of_the_libraries_is_reported(self):
        found = planted({
            "Sources/OrgCore/Tree/OrgNode.cpp": '#include "VoxletCore/Foundation/Config.hpp"\n',
            "Sources/Concurrency/Task.cpp": '#include "OrgCore/Tree/OrgNode.hpp"\n',
            "Sources/VoxletCore/Audio/Engine.cpp": '#include <QObject>\n#include "Voxlet/App/Main.hpp"\n',
            "Sources/VoxletCore/Text/Reader.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
            "Tools/org-parse/main.cpp": '#include "OrgCore/Parser/detail/State.hpp"\n',
            "Sources/VoxletCore/Synthesis/Style.hpp": "#include <onnxruntime_cxx_api.h>\n",
        })
        for expected in (
            "OrgNode.cpp:1", "OrgCore may not include VoxletCore",
            "Concurrency may not include OrgCore",
            "the core does not use Qt", "VoxletCore may not include Voxlet",
            "Reader.cpp:1", "main.cpp:1", "OrgCore's detail/ headers are its own",
            "Style.hpp:1", "a public header names a third-party library",
        ):
            self.assertIn(expected, found)

    def test_an_upward_or_sideways_include_between_core_floors_is_reported(self):
        found = planted({
            "Sources/VoxletCore/Platform/Store.cpp": '#include "VoxletCore/Foundation/VLog.hpp"\n'
                                                     '#include "VoxletCore/Extensions/UUID.hpp"\n',
            "Sources/VoxletCore/Audio/Player.cpp": '#include "VoxletCore/Session/AudioEngine.hpp"\n',
            "Sources/VoxletCore/Text/Voice.cpp": '#include "VoxletCore/Models/VoiceCatalog.hpp"\n',
        })
        self.assertIn("Store.cpp:1: #include \"VoxletCore/Foundation/VLog.hpp\": Platform may not include Foundation",
                      found)
        self.assertNotIn("Store.cpp:2", found)
        self.assertIn("Player.cpp:1: #include \"VoxletCore/Session/AudioEngine.hpp\": Audio may not include Session",
                      found)
        self.assertIn("Voice.cpp:1: #include \"VoxletCore/Models/VoiceCatalog.hpp\": Text may not include Models",
                      found)

    def test_another_areas_detail_header_is_reported_but_the_ground_floors_is_not(self):
        found = planted({
            "Sources/VoxletCore/Synthesis/Speech.cpp": '#include "VoxletCore/Recognition/detail/Sessions.hpp"\n'
                                                       '#include "VoxletCore/Onnx/detail/Runtime.hpp"\n',
            "Sources/VoxletCore/Session/Speaking.cpp": '#include "VoxletCore/Text/detail/Scalars.hpp"\n',
            "Sources/Voxlet/Logic/HUD/HUDClient.cpp": '#include "Voxlet/Logic/Session/detail/Decision.hpp"\n',
        })
        self.assertIn("Speech.cpp:1: #include \"VoxletCore/Recognition/detail/Sessions.hpp\": "
                      "Recognition's detail/ headers are its own", found)
        self.assertNotIn("Speech.cpp:2", found)
        self.assertIn("Speaking.cpp:1: #include \"VoxletCore/Text/detail/Scalars.hpp\": "
                      "Text's detail/ headers are its own", found)
        self.assertIn("HUDClient.cpp:1: #include \"Voxlet/Logic/Session/detail/Decision.hpp\": "
                      "Logic/Session's detail/ headers are its own", found)

    def test_a_circle_between_areas_is_reported_with_its_includes(self):
        found = planted({
            "Sources/Voxlet/Logic/HUD/HUDClient.hpp": '#include "Voxlet/Logic/Lifecycle/VLogClient.hpp"\n',
            "Sources/Voxlet/Logic/Lifecycle/VLogClient.hpp": '#include "Voxlet/Logic/Session/Feature.hpp"\n',
        })
        self.assertIn("Voxlet: an include circle between Logic/HUD, Logic/Lifecycle, Logic/Session", found)
        for link in ("HUDClient.hpp:1", "VLogClient.hpp:1", "Feature.hpp:2"):
            self.assertIn(link, found)

    def test_a_circle_on_the_ground_floor_is_reported(self):
        found = planted({
            "Sources/VoxletCore/Extensions/UUID.cpp": '#include "VoxletCore/Onnx/Tensor.hpp"\n',
            "Sources/VoxletCore/Onnx/Tensor.cpp": '#include "VoxletCore/Platform/Files.hpp"\n',
        })
        self.assertIn("VoxletCore: an include circle between Extensions, Onnx, Platform", found)
        self.assertNotIn("may not include", found)

    def test_the_programs_folders_keep_their_walls(self):
        found = planted({
            "Sources/Voxlet/Desktop/HotKeys.hpp": '#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"\n',
            "Sources/Voxlet/Logic/Session/Clipboard+Live.cpp": '#include "Voxlet/Desktop/Clipboard.hpp"\n',
            "Sources/Voxlet/UI/Menu.cpp": '#include "Voxlet/App/Resources.hpp"\n',
            "Sources/Voxlet/Logic/Composable/Effect.hpp": '#include "Voxlet/Logic/Dependencies/SettingsClient.hpp"\n',
            "Sources/Voxlet/Logic/Dependencies/UUIDKey.hpp": '#include "Voxlet/Logic/Session/Feature.hpp"\n',
        })
        self.assertIn("HotKeys.hpp:1: #include \"Voxlet/Logic/Dependencies/SettingsClient.hpp\": "
                      "Desktop may not include Logic", found)
        self.assertIn("Clipboard+Live.cpp:1: #include \"Voxlet/Desktop/Clipboard.hpp\": Logic may not include Desktop",
                      found)
        self.assertIn("Menu.cpp:1: #include \"Voxlet/App/Resources.hpp\": UI may not include App", found)
        self.assertIn("Effect.hpp:1: #include \"Voxlet/Logic/Dependencies/SettingsClient.hpp\": "
                      "Logic/Composable may not include Logic/Dependencies", found)
        self.assertIn("UUIDKey.hpp:1: #include \"Voxlet/Logic/Session/Feature.hpp\": "
                      "Logic/Dependencies may not include Logic/Session", found)

    def test_the_desktops_session_rooms_include_neither_each_other(self):
        found = planted({
            "Sources/Voxlet/Desktop/X11/Grabs.cpp": '#include "Voxlet/Desktop/Wayland/Portal.hpp"\n'
                                                    '#include "Voxlet/Desktop/HotKey.hpp"\n',
            "Sources/Voxlet/Desktop/Wayland/Portal.cpp": '#include "Voxlet/Desktop/X11/Session.hpp"\n',
            "Sources/Voxlet/Desktop/Services.cpp": '#include "Voxlet/Desktop/X11/Session.hpp"\n'
                                                   '#include "Voxlet/Desktop/Wayland/Portal.hpp"\n',
        })
        self.assertIn('Grabs.cpp:1: #include "Voxlet/Desktop/Wayland/Portal.hpp": '
                      "Desktop/X11 may not include Desktop/Wayland", found)
        self.assertIn('Portal.cpp:1: #include "Voxlet/Desktop/X11/Session.hpp": '
                      "Desktop/Wayland may not include Desktop/X11", found)
        self.assertNotIn("Grabs.cpp:2", found)
        self.assertIn('Services.cpp:1: #include "Voxlet/Desktop/X11/Session.hpp": '
                      "Desktop/(shared) may not include Desktop/X11", found)

    def test_the_desktops_floors_stand_shared_then_sessions_then_routes_then_app(self):
        found = planted({
            "Sources/Voxlet/Desktop/Routes/Services.cpp": '#include "Voxlet/Desktop/X11/Session.hpp"\n'
                                                          '#include "Voxlet/Desktop/Wayland/Portal.hpp"\n'
                                                          '#include "Voxlet/Desktop/HotKey.hpp"\n',
            "Sources/Voxlet/Desktop/Wayland/Bindings.cpp": '#include "Voxlet/Desktop/Routes/Routes.hpp"\n',
            "Sources/Voxlet/Desktop/HotKey.cpp": '#include "Voxlet/Desktop/Routes/Routes.hpp"\n',
            "Sources/Voxlet/App/Wiring.cpp": '#include "Voxlet/Desktop/Routes/Services.hpp"\n'
                                           '#include "Voxlet/Desktop/X11/Session.hpp"\n'
                                           '#include "Voxlet/Desktop/HotKey.hpp"\n',
        })
        self.assertNotIn("Routes/Services.cpp", found)
        self.assertIn('Bindings.cpp:1: #include "Voxlet/Desktop/Routes/Routes.hpp": '
                      "Desktop/Wayland may not include Desktop/Routes", found)
        self.assertIn('HotKey.cpp:1: #include "Voxlet/Desktop/Routes/Routes.hpp": '
                      "Desktop/(shared) may not include Desktop/Routes", found)
        self.assertIn('Wiring.cpp:2: #include "Voxlet/Desktop/X11/Session.hpp": '
                      "App reaches Desktop/X11 through Desktop/Routes only", found)
        self.assertNotIn("Wiring.cpp:1", found)
        self.assertNotIn("Wiring.cpp:3", found)

    def test_a_test_header_is_for_tests_and_its_own_type(self):
        found = planted({
            "Sources/VoxletCore/Session/Engine.hpp": "#pragma once\n",
            "Sources/VoxletCore/Session/EngineTesting.hpp": '#include "VoxletCore/Session/Engine.hpp"\n',
            "Sources/VoxletCore/Session/EngineTesting.cpp": '#include "VoxletCore/Session/EngineTesting.hpp"\n',
            "Sources/VoxletCore/Session/Engine.cpp": '#include "VoxletCore/Session/EngineTesting.hpp"\n',
            "Sources/Voxlet/App/Root.cpp": '#include "VoxletCore/Session/EngineTesting.hpp"\n',
            "Tests/VoxletCore/Session/EngineTests.cpp": '#include "VoxletCore/Session/EngineTesting.hpp"\n',
        })
        self.assertIn('Root.cpp:5: #include "VoxletCore/Session/EngineTesting.hpp": '
                      "a test header is for tests and benchmarks", found)
        self.assertEqual(found.count("a test header"), 1)

    def test_a_features_client_used_by_another_folder_is_reported(self):
        found = planted({
            "Sources/Voxlet/Logic/HUD/HUDFeature.cpp": '#include "Voxlet/Logic/Session/TextClient.hpp"\n'
                                                       '#include "Voxlet/Logic/Session/Feature.hpp"\n',
            "Sources/Voxlet/Logic/Setup/SetupFeature.cpp": '#include "Voxlet/Logic/Session/ClockKey.hpp"\n',
        })
        self.assertIn("HUDFeature.cpp:1: #include \"Voxlet/Logic/Session/TextClient.hpp\": Logic/Session shares its "
                      "own client: a client two features use lives in Logic/Dependencies/", found)
        self.assertNotIn("HUDFeature.cpp:2", found.replace("an include circle", ""))
        self.assertIn("SetupFeature.cpp:1: #include \"Voxlet/Logic/Session/ClockKey.hpp\": Logic/Session shares",
                      found)

    def test_a_long_chain_of_areas_costs_no_recursion(self):
        files = {f"Sources/OrgCore/A{i}/F.cpp": f'#include "OrgCore/A{i + 1}/F.hpp"\n' for i in range(5000)}
        files["Sources/OrgCore/A5000/F.cpp"] = '#include "OrgCore/A0/F.hpp"\n'
        found = check_layers.check(tree(files))
        self.assertEqual(len(found), 1)
        self.assertIn("OrgCore: an include circle between A0, A1,", found[0])


if __name__ == "__main__":
    unittest.main()
