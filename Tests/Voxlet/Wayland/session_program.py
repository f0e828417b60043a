"""The whole program in a WaylandSession, as a user who finished the setup runs
it: the build's resources beside the copied program, the tests' generated
models (TEST_MODELS_DIR), a PulseAudio server of the session's user with a
null sink and source (the recording hears the source), the debug log on (the
overlay logs each notice it shows), and the keyboard of the session's user
(key_driver.py) for chords pressed through mutter's remote-desktop API.
"""

import os
import shutil
import signal
import subprocess
import time

from wayland_session import SessionError

HERE = os.path.dirname(os.path.abspath(__file__))

# Super, Alt and the 5 key, as the desktop binds Voxlet's Listen.
SUPER_ALT_5 = "ffeb+ffe9+35"

LAUNCHED = "AppLifecycleFeature: Application did finish launching"


def _readable(root):
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for file in files:
            os.chmod(os.path.join(folder, file), 0o644)


def install_program(session, voxlet):
    """The program with its libraries and, beside them as in the build, its
    resources."""
    program = session.copy_program(voxlet)
    resources = os.path.join(os.path.dirname(os.path.dirname(voxlet)), "share", "voxlet")
    target = os.path.join(session.programs, "share", "voxlet")
    shutil.copytree(resources, target)
    _readable(target)
    return program


def install_models(session, fixtures):
    """The tiny generated recognition and synthesis models, every built-in
    voice a style file of its catalogue size, so every model is ready."""
    root = os.path.join(session.root, "models")
    parakeet = os.path.join(root, "models", "parakeet")
    onnx = os.path.join(root, "models", "supertonic", "onnx")
    voices = os.path.join(root, "models", "supertonic", "voice_styles")
    for folder in (parakeet, onnx, voices):
        os.makedirs(folder)
    for source, name in (("parakeet-nemo128", "nemo128"), ("parakeet-encoder", "encoder-model.int8"),
                         ("parakeet-decoder-joint", "decoder_joint-model.int8")):
        shutil.copy(os.path.join(fixtures, source + ".onnx"), os.path.join(parakeet, name + ".onnx"))
    with open(os.path.join(parakeet, "vocab.txt"), "w") as file:
        file.write("<unk> 0\n<|endoftext|> 1\n\u2581Hel 100\nlo 101\n")
    for name in ("duration_predictor", "text_encoder", "vector_estimator", "vocoder"):
        shutil.copy(os.path.join(fixtures, "supertonic-" + name.replace("_", "-") + ".onnx"),
                    os.path.join(onnx, name + ".onnx"))
    with open(os.path.join(onnx, "tts.json"), "w") as file:
        file.write('{"ae": {"sample_rate": 8000, "base_chunk_size": 4},'
                   ' "ttl": {"chunk_compress_factor": 2, "latent_dim": 3}}')
    with open(os.path.join(onnx, "unicode_indexer.json"), "w") as file:
        file.write("[" + ",".join(str(value) for value in range(0x3000)) + "]")
    style = ('{"style_ttl": {"data": [[[1, 2, 3], [4, 5, 6]]], "dims": [1, 2, 3], "type": "float32"},'
             ' "style_dp": {"data": [[[0.5], [-0.25]]], "dims": [1, 2, 1], "type": "float32"}}')
    sizes = {"F1": 292046, "F2": 292423, "F3": 290794, "F4": 291808, "F5": 291479,
             "M1": 291748, "M2": 292055, "M3": 290198, "M4": 291522, "M5": 291469}
    for voice, size in sizes.items():
        with open(os.path.join(voices, voice + ".json"), "w") as file:
            file.write(style.ljust(size))
    _readable(root)
    return root


def start_pulse(session):
    """A PulseAudio server of the session's user: a null sink and a null
    source (the microphone)."""
    folder = os.path.join(session.runtime, "pulse")
    session.run(["mkdir", "-m", "700", folder])
    session.start("pulseaudio", [
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disable-shm=yes",
        "--use-pid-file=no", "-L", f"module-native-protocol-unix socket={folder}/native auth-anonymous=1",
        "-L", "module-null-sink sink_name=nullsink rate=48000",
        "-L", "module-null-source source_name=nullsrc rate=16000 channels=1", "-L", "module-always-sink"],
        {"PULSE_RUNTIME_PATH": folder, "PULSE_STATE_PATH": folder + "/state"})
    session.environment["PULSE_SERVER"] = f"unix:{folder}/native"
    session.wait_for(lambda: session.run(["pactl", "info"]).returncode == 0, 20, "the sound server")


def start_keyboard(session):
    driver = os.path.join(session.programs, "bin", "key_driver.py")
    shutil.copy(os.path.join(HERE, "key_driver.py"), driver)
    os.chmod(driver, 0o755)
    session.start("keyboard", ["/usr/bin/python3", driver])
    session.wait_for(lambda: "keyboard" in session.log("keyboard"), 30, "the seat's keyboard")


def press(session, chord):
    """Presses a chord on the session's keyboard and waits until it was sent."""
    count = session.log("keyboard").count("pressed")
    with open(os.path.join(session.home, "keys"), "w") as file:
        file.write(chord)
    session.wait_for(lambda: session.log("keyboard").count("pressed") > count, 10, f"the chord {chord}")


def program_environment(models):
    return {"IS_RUNNING_TESTS": "false", "TEST_MODELS_DIR": models, "ASAN_OPTIONS": "detect_leaks=0"}


def write_settings(session):
    folder = os.path.join(session.environment["XDG_CONFIG_HOME"], "Voxlet")
    session.run(["mkdir", "-p", folder])
    with open(os.path.join(folder, "settings.json"), "w") as file:
        file.write('{"hasCompletedSetup": true, "selectedVoiceID": "F1", "enableDebugLogging": true,'
                   ' "selectedTranscriptionEngine": "parakeet"}')
    os.chmod(os.path.join(folder, "settings.json"), 0o644)


def program_log(session):
    path = os.path.join(session.environment["XDG_DATA_HOME"], "Voxlet", "logs", "app.log")
    try:
        with open(path, "rb") as file:
            return file.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def start_program(session, program, models):
    """The program as a user starts it; returns once it launched and its
    models are ready."""
    write_settings(session)
    process = session.start("voxlet", [program], program_environment(models))

    def ready():
        if process.poll() is not None:
            raise SessionError(f"the program ended with {process.returncode}:\n" + session.log("voxlet")[-3000:])
        return "ModelManager: All models ready." in program_log(session) and LAUNCHED in program_log(session)
    session.wait_for(ready, 90, "the program's start")
    time.sleep(0.5)
    return process


def stop_program(session, process):
    """Asks the program to end as the desktop does at logout; what went wrong
    (an exit status other than 0, a sanitizer's report), or None."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        return "the program did not end within 30 s of SIGTERM"
    said = session.log("voxlet")
    if process.returncode != 0 or "Sanitizer" in said:
        return f"the program ended with {process.returncode}:\n{said[-3000:]}"
    return None
