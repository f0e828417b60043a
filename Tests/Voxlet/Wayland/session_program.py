"""The whole program in a WaylandSession, as a user who finished the setup runs
it: the build's resources beside the copied program, the tests' generated
models (TEST_MODELS_DIR), a PulseAudio server of the session's user with a
null sink and source (the recording hears the source), the debug log on (the
overlay logs each notice it shows), and the keyboard of the session's user
(key_driver.py) for chords pressed through mutter's remote-desktop API.
"""

import math
import os
import shutil
import signal
import struct
import subprocess
import time
import wave

from wayland_session import SessionError

HERE = os.path.dirname(os.path.abspath(__file__))

# Super, Alt and the 5 key, as the desktop binds Voxlet's Listen.
SUPER_ALT_5 = "ffeb+ffe9+35"

LAUNCHED = "AppLifecycleFeature: Application did finish launching"

# What the fixture recogniser makes of known_speech().
KNOWN_TRANSCRIPT = "Hello world."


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
        # Classes 1 ... 4 of the fixture recogniser: KNOWN_TRANSCRIPT.
        file.write("<unk> 0\n<|endoftext|> 1\n\u2581Hel 100\nlo 101\n\u2581world 102\n. 103\n")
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


def hear_what_is_played(session):
    """The recording hears what is played into the null sink (a source over
    its monitor); the program's chimes go to a sink of their own, and a
    low-latency reader keeps the null sink rendering in 20 ms blocks."""
    for command in (["pactl", "load-module", "module-null-sink", "sink_name=chimes"],
                    ["pactl", "set-default-sink", "chimes"],
                    ["pactl", "load-module", "module-remap-source", "master=nullsink.monitor",
                     "source_name=played"],
                    ["pactl", "set-default-source", "played"]):
        said = session.run(command)
        if said.returncode != 0:
            raise SessionError(f"{' '.join(command)}: {said.stderr}")
    session.start("latency-keeper", ["parec", "--latency-msec=20", "--raw", "--device=nullsink.monitor",
                                     "/dev/null"])
    time.sleep(2.2)


def known_speech(path):
    """Speech the fixture recogniser knows, as the X11 journeys play it: 0.6 s
    of silence, the classes of KNOWN_TRANSCRIPT one 0.1 s frame each with
    raised-cosine steps between neighbours, a fast fall to a negative peak
    (the engine's peak gain; a negative sample reads as blank) and silence;
    16 kHz mono."""
    rate, frame = 16000, 1600
    levels = [0.1, 0.2, 0.3, 0.4]

    def level(index):
        return levels[index] if 0 <= index < len(levels) else 0.0

    def step(low, high, u):
        return low + (high - low) * (1 - math.cos(math.pi * u)) / 2
    samples = [0.0] * int(rate * 0.6)
    for i in range(len(levels) * frame):
        index, fraction = divmod(i / frame, 1)
        index = int(index)
        value = level(index)
        if fraction < 0.25:
            value = step(level(index - 1), value, (fraction + 0.25) / 0.5)
        elif fraction > 0.75 and index + 1 < len(levels):
            value = step(value, level(index + 1), (fraction - 0.75) / 0.5)
        samples.append(value)
    fall, rise = rate // 500, rate // 5
    samples += [step(levels[-1], -0.95, i / fall) for i in range(1, fall + 1)]
    samples += [step(-0.95, 0.0, i / rise) for i in range(1, rise + 1)]
    samples += [0.0] * (rate // 2)
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(b"".join(struct.pack("<h", round(value * 32767)) for value in samples))
    os.chmod(path, 0o644)
    return path


def speak(session, path):
    """Plays the speech into the null sink the recording hears, to its end."""
    played = session.run(["paplay", "--device=nullsink", path], timeout=30)
    if played.returncode != 0:
        raise SessionError(f"paplay: {played.stderr}")


def start_consenting_gnome(session):
    """Headless GNOME whose user answers the portal's consent dialog
    (session_driver.py: Share, or Cancel while HOME holds "decline"): mutter
    with XWayland, the accessibility bus, the GNOME portal, and the seat's
    keyboard."""
    driver = os.path.join(session.programs, "bin", "session_driver.py")
    shutil.copy(os.path.join(HERE, "session_driver.py"), driver)
    os.chmod(driver, 0o755)
    session.start_mutter()
    # The consent dialog reaches the accessibility bus only when the bus
    # runs before the portals.
    session.start("accessibility-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    time.sleep(1)
    session.start_portals("gnome")
    session.start("driver", ["/usr/bin/python3", driver])
    session.wait_for(lambda: "keyboard" in session.log("driver"), 30, "the seat's keyboard")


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


def start_program(session, program, models, extra=None):
    """The program as a user starts it; returns once it launched and its
    models are ready (in what its log gained since this start)."""
    write_settings(session)
    since = len(program_log(session))
    process = session.start("voxlet", [program], dict(program_environment(models), **(extra or {})))

    def ready():
        if process.poll() is not None:
            raise SessionError(f"the program ended with {process.returncode}:\n" + session.log("voxlet")[-3000:])
        said = program_log(session)[since:]
        return "ModelManager: All models ready." in said and LAUNCHED in said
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


def note_failure(session, failures, error, names):
    """A session that broke off: the error, the end of each named process's
    log and of the program's."""
    failures.append(str(error))
    for name in names:
        try:
            failures.append(f"--- {name}\n" + session.log(name)[-3000:])
        except FileNotFoundError:
            pass
    failures.append("--- program log\n" + program_log(session)[-4000:])


def outcome(session, failures, marks):
    """The test's exit status: the failures, or the program's lines with any
    of the marks."""
    if failures:
        print("FAILED:\n" + "\n".join(failures))
        return 1
    print("\n".join(line for line in program_log(session).splitlines() if any(mark in line for mark in marks)))
    return 0
