"""Compares a ray traced picture with the reference path tracer's render of
the same scene (bench/reference.sh makes both) and prints one JSON line:

  ssim      structural similarity of the grey (display values) over the
            pixels the reference's model covers (Gaussian window of 1.5
            pixels, as the measure is usually taken)
  contrast  the +z face against the +x face: the median grey of the flat
            pixels facing each way, for the picture and the reference
  shadow    the up-facing flat pixels in the lights' shadow against the
            open ones (median grey), for each
  noise     high-pass energy: the root mean square of grey minus its 3 x 3
            mean over the flat pixels in the lights' shadow with their
            neighbours (where the sky and bounces light the surface, and
            noise shows), x 1000, for each; and over every flat pixel

"Flat" pixels are those whose 3 x 3 neighbourhood shows one plane: the same
normal and the same plane in the reference's passes, so that edges and
steps do not count as noise. The reference's linear values are put through
the curve the ray tracer ends with (docs/cli.md, "Ray traced pictures"), so
that both are seen alike.

Usage: python3 compare_pictures.py PICTURE.png REFERENCE.npy PASSES.npy
  PICTURE the ray traced image (RGB, 8 bits); REFERENCE the linear RGBA and
  PASSES the normal, position and lights-only image of reference_cycles.py
       python3 compare_pictures.py --display REFERENCE.npy OUT.png
  writes the reference as the ray tracer would show it
"""

import json
import subprocess
import sys

import numpy

SHOULDER = 0.8  # the tone curve is linear up to here, then rolls off to 1


def tone_map(linear, exposure=0.0):
    x = numpy.maximum(linear * 2.0 ** exposure, 0.0)
    rolled = SHOULDER + (1 - SHOULDER) * (1 - numpy.exp(-(x - SHOULDER) / (1 - SHOULDER)))
    x = numpy.where(x <= SHOULDER, x, rolled)
    return numpy.where(x <= 0.0031308, 12.92 * x, 1.055 * numpy.power(x, 1 / 2.4) - 0.055)


def read_png(path):
    size = subprocess.run(["/usr/bin/convert", path, "-format", "%w %h", "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], capture_output=True,
                         check=True).stdout
    return numpy.frombuffer(raw, numpy.uint8).reshape(height, width, 3) / 255.0


def grey(rgb):
    return rgb @ numpy.array([0.2126, 0.7152, 0.0722])


def blur(image, sigma=1.5, radius=5):
    x = numpy.arange(-radius, radius + 1)
    kernel = numpy.exp(-x * x / (2 * sigma * sigma))
    kernel /= kernel.sum()
    padded = numpy.pad(image, radius, mode="edge")
    rows = sum(k * padded[:, i:i + image.shape[1]] for i, k in enumerate(kernel))
    return sum(k * rows[i:i + image.shape[0], :] for i, k in enumerate(kernel))


def ssim_map(a, b):
    c1, c2 = 0.01 ** 2, 0.03 ** 2
    mu_a, mu_b = blur(a), blur(b)
    var_a = blur(a * a) - mu_a ** 2
    var_b = blur(b * b) - mu_b ** 2
    cov = blur(a * b) - mu_a * mu_b
    return ((2 * mu_a * mu_b + c1) * (2 * cov + c2)) / \
        ((mu_a ** 2 + mu_b ** 2 + c1) * (var_a + var_b + c2))


def neighbours(image):
    """The 3 x 3 neighbourhood of every pixel (edges repeated), stacked."""
    padded = numpy.pad(image, [(1, 1), (1, 1)] + [(0, 0)] * (image.ndim - 2), mode="edge")
    h, w = image.shape[:2]
    return [padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w] for dy in (-1, 0, 1) for dx in (-1, 0, 1)]


def flat_pixels(passes):
    normal, position, covered = passes[..., 0:3], passes[..., 3:6], passes[..., 7] > 0.999
    extent = numpy.ptp(position[covered], axis=0).max() if covered.any() else 1.0
    flat = covered.copy()
    for n, p, c in zip(neighbours(normal), neighbours(position), neighbours(covered)):
        same_normal = (n * normal).sum(axis=-1) > 0.999
        same_plane = numpy.abs(((p - position) * normal).sum(axis=-1)) < 1e-4 * extent
        flat &= c & same_normal & same_plane
    return flat


def high_pass_rms(image, where):
    mean = sum(neighbours(image)) / 9.0
    return float(numpy.sqrt(numpy.mean((image - mean)[where] ** 2))) if where.any() else None


def ratio(image, a, b):
    if not a.any() or not b.any():
        return None
    return float(numpy.median(image[a]) / max(numpy.median(image[b]), 1e-6))


def write_png(linear, path):
    height, width = linear.shape[:2]
    display = numpy.clip(tone_map(linear[..., :3]) * 255 + 0.5, 0, 255).astype(numpy.uint8)
    subprocess.run(["/usr/bin/convert", "-size", "%dx%d" % (width, height), "-depth", "8",
                    "rgb:-", path], input=display.tobytes(), check=True)


def main():
    if sys.argv[1] == "--display":
        write_png(numpy.load(sys.argv[2]), sys.argv[3])
        return
    picture = grey(read_png(sys.argv[1]))
    reference_linear = numpy.load(sys.argv[2])
    reference = grey(tone_map(reference_linear[..., :3]))
    passes = numpy.load(sys.argv[3])
    normal, lit = passes[..., 0:3], passes[..., 6]
    covered = reference_linear[..., 3] > 0.5
    flat = flat_pixels(passes)
    facing = {axis: flat & (normal[..., i] > 0.999) for i, axis in enumerate("xyz")}
    lit_max = lit[flat].max() if flat.any() else 1.0
    # in the shadow with all its neighbours, so that a shadow's edge is not noise
    shadowed = flat.copy()
    for around in neighbours(lit):
        shadowed &= around < 0.02 * lit_max
    result = {
        "ssim": float(ssim_map(picture, reference)[covered].mean()),
        "pixels": int(covered.sum()),
    }
    for name, image in (("picture", picture), ("reference", reference)):
        result[name] = {
            "contrast": ratio(image, facing["z"], facing["x"]),
            "shadow": ratio(image, facing["y"] & (lit < 0.02 * lit_max),
                            facing["y"] & (lit > 0.98 * lit[facing["y"]].max())
                            if facing["y"].any() else facing["y"]),
            "noise_shadowed": None if not shadowed.any() else
            1000 * high_pass_rms(image, shadowed),
            "noise_flat": 1000 * high_pass_rms(image, flat) if flat.any() else None,
        }
    print(json.dumps(result))


if __name__ == "__main__":
    main()
