#!/usr/bin/python3
"""Writes the reference values that the Whisper engine's tests compare with.

An independent float64 numpy implementation of the log-mel front end and of
the encoder/decoder. It reads the model file that the test's writer produces:

    build/bin/transcription_whisper_unit_tests --gtest_also_run_disabled_tests \
        --gtest_filter='*WriteReferenceModel*'       # writes $TMPDIR/whisper-reference.bin
    /usr/bin/python3 tests/transcription/whisper/reference/make_reference.py \
        $TMPDIR/whisper-reference.bin tests/transcription/whisper/reference/reference.txt
"""
import hashlib
import math
import struct
import sys

import numpy as np

SAMPLE_RATE = 16000
CLIP_SAMPLES = 20800  # 1.3 s


def clip():
    # The same formula as the test's clip: two tones, a chirp and a fade.
    i = np.arange(CLIP_SAMPLES, dtype=np.float64)
    t = i / SAMPLE_RATE
    x = (0.4 * np.sin(2 * np.pi * 440.0 * t) * np.minimum(1.0, t * 4.0)
         + 0.15 * np.sin(2 * np.pi * 1234.5 * t)
         + 0.1 * np.sin(2 * np.pi * (300.0 * t + 900.0 * t * t)))
    return x.astype(np.float32).astype(np.float64)


def read_model(path):
    data = open(path, 'rb').read()
    pos = 0

    def i32():
        nonlocal pos
        v = struct.unpack_from('<i', data, pos)[0]
        pos += 4
        return v

    assert struct.unpack_from('<I', data, 0)[0] == 0x67676d6c
    pos = 4
    keys = ['n_vocab', 'n_audio_ctx', 'n_audio_state', 'n_audio_head', 'n_audio_layer', 'n_text_ctx',
            'n_text_state', 'n_text_head', 'n_text_layer', 'n_mels', 'ftype']
    hp = {k: i32() for k in keys}
    n_mel, n_fft = i32(), i32()
    filters = np.frombuffer(data, '<f4', n_mel * n_fft, pos).reshape(n_mel, n_fft).astype(np.float64)
    pos += 4 * n_mel * n_fft
    vocab = []
    for _ in range(i32()):
        n = i32()
        vocab.append(data[pos:pos + n])
        pos += n
    tensors = {}
    while pos < len(data):
        n_dims, name_len, ttype = i32(), i32(), i32()
        ne = [i32() for _ in range(n_dims)]
        name = data[pos:pos + name_len].decode()
        pos += name_len
        count = int(np.prod(ne))
        if ttype == 0:
            arr = np.frombuffer(data, '<f4', count, pos)
            pos += 4 * count
        elif ttype == 1:
            arr = np.frombuffer(data, '<f2', count, pos)
            pos += 2 * count
        else:
            raise SystemExit('only f32/f16 reference models')
        tensors[name] = arr.astype(np.float64).reshape(list(reversed(ne)))
    return hp, filters, vocab, tensors, hashlib.sha256(data).hexdigest()


def log_mel(audio, filters):
    audio = np.concatenate([audio, np.zeros(30 * SAMPLE_RATE)])
    padded = np.pad(audio, 200, mode='reflect')
    n = np.arange(400)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / 400)
    count = 1 + (len(padded) - 400) // 160
    idx = np.arange(count)[:, None] * 160 + n[None, :]
    frames = padded[idx] * window
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    mel = filters @ power.T
    mel = mel[:, :-1]
    v = np.log10(np.maximum(mel, 1e-10))
    v = np.maximum(v, v.max() - 8.0)
    return (v + 4.0) / 4.0


_erf = np.vectorize(math.erf)


def gelu(x):
    return 0.5 * x * (1.0 + _erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv1d(x, w, b, stride):
    length = x.shape[1]
    xp = np.pad(x, ((0, 0), (1, 1)))
    out_len = (length + 2 - 3) // stride + 1
    cols = np.stack([xp[:, k:k + stride * out_len:stride] for k in range(3)], axis=-1)
    return np.einsum('ock,ctk->ot', w, cols) + b.reshape(-1, 1)


def attention(T, prefix, x, y, heads, causal):
    q = x @ T[prefix + '.query.weight'].T + T[prefix + '.query.bias']
    k = y @ T[prefix + '.key.weight'].T
    v = y @ T[prefix + '.value.weight'].T + T[prefix + '.value.bias']
    out = np.zeros_like(q)
    for h in range(heads):
        s = slice(64 * h, 64 * h + 64)
        scores = q[:, s] @ k[:, s].T / 8.0
        if causal:
            scores = scores + np.triu(np.full(scores.shape, -np.inf), 1)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        out[:, s] = scores @ v[:, s]
    return out @ T[prefix + '.out.weight'].T + T[prefix + '.out.bias']


def mlp(T, prefix, x):
    h = gelu(x @ T[prefix + '.0.weight'].T + T[prefix + '.0.bias'])
    return h @ T[prefix + '.2.weight'].T + T[prefix + '.2.bias']


def encoder(hp, T, mel):
    x = gelu(conv1d(mel, T['encoder.conv1.weight'], T['encoder.conv1.bias'], 1))
    x = gelu(conv1d(x, T['encoder.conv2.weight'], T['encoder.conv2.bias'], 2))
    x = x.T + T['encoder.positional_embedding']
    for i in range(hp['n_audio_layer']):
        p = 'encoder.blocks.%d' % i
        x = x + attention(T, p + '.attn', layer_norm(x, T[p + '.attn_ln.weight'], T[p + '.attn_ln.bias']),
                          layer_norm(x, T[p + '.attn_ln.weight'], T[p + '.attn_ln.bias']), hp['n_audio_head'], False)
        x = x + mlp(T, p + '.mlp', layer_norm(x, T[p + '.mlp_ln.weight'], T[p + '.mlp_ln.bias']))
    return layer_norm(x, T['encoder.ln_post.weight'], T['encoder.ln_post.bias'])


def decoder(hp, T, tokens, audio):
    x = T['decoder.token_embedding.weight'][tokens] + T['decoder.positional_embedding'][:len(tokens)]
    for i in range(hp['n_text_layer']):
        p = 'decoder.blocks.%d' % i
        xn = layer_norm(x, T[p + '.attn_ln.weight'], T[p + '.attn_ln.bias'])
        x = x + attention(T, p + '.attn', xn, xn, hp['n_text_head'], True)
        xn = layer_norm(x, T[p + '.cross_attn_ln.weight'], T[p + '.cross_attn_ln.bias'])
        x = x + attention(T, p + '.cross_attn', xn, audio, hp['n_text_head'], False)
        x = x + mlp(T, p + '.mlp', layer_norm(x, T[p + '.mlp_ln.weight'], T[p + '.mlp_ln.bias']))
    x = layer_norm(x, T['decoder.ln.weight'], T['decoder.ln.bias'])
    return x @ T['decoder.token_embedding.weight'].T


def main():
    model_path, out_path = sys.argv[1], sys.argv[2]
    hp, filters, vocab, T, digest = read_model(model_path)
    n_vocab = hp['n_vocab']
    assert n_vocab == 51865, 'the reference uses a multilingual layout'
    eot, sot = 50257, 50258
    en, transcribe = sot + 1, sot + 1 + 99 + 1
    nospeech, notimestamps = sot + 1 + 99 + 4, sot + 1 + 99 + 5

    mel = log_mel(clip(), filters)
    audio = encoder(hp, T, mel[:, :3000])
    prompt = [sot, en, transcribe, notimestamps]
    logits = decoder(hp, T, prompt, audio)

    row0 = logits[0]
    p = np.exp(row0 - row0.max())
    no_speech = p[nospeech] / p.sum()

    # Greedy steps with the engine's fixed filters (specials and timestamps never sampled).
    suppressed = [transcribe, transcribe - 1, sot, sot + 1 + 99 + 3, sot + 1 + 99 + 2, nospeech] + \
        list(range(notimestamps, n_vocab))
    tokens = list(prompt)
    greedy, logprobs = [], []
    last = logits[-1]
    for _ in range(8):
        l = last.copy()
        l[suppressed] = -np.inf
        t = int(np.argmax(l))
        lp = l - (l.max() + np.log(np.exp(l[np.isfinite(l)] - l.max()).sum()))
        greedy.append(t)
        logprobs.append(lp[t])
        if t == eot:
            break
        tokens.append(t)
        last = decoder(hp, T, tokens, audio)[-1]

    with open(out_path, 'w') as f:
        f.write('# Written by make_reference.py from the model with this SHA-256; do not edit.\n')
        f.write('model_sha256 %s\n' % digest)
        f.write('mel_frames %d\n' % mel.shape[1])
        f.write('mel_min %.6f\nmel_max %.6f\nmel_mean %.6f\n' % (mel.min(), mel.max(), mel.mean()))
        for m in range(0, mel.shape[0], 7):
            for t in list(range(0, 140, 3)) + [200, 1500, 3129]:
                f.write('mel %d %d %.6f\n' % (m, t, mel[m, t]))
        for j in range(0, audio.shape[1], 9):
            for pos in (0, 1, 700, 1499):
                f.write('audio %d %d %.6f\n' % (pos, j, audio[pos, j]))
        f.write('no_speech %.8f\n' % no_speech)
        for row in (0, 3):
            order = np.argsort(-logits[row])
            for i in list(order[:20]) + list(range(0, n_vocab, 997)) + [eot, nospeech, n_vocab - 1]:
                f.write('logit %d %d %.6f\n' % (row, i, logits[row, i]))
        f.write('greedy %s\n' % ' '.join(str(t) for t in greedy))
        f.write('greedy_logprobs %s\n' % ' '.join('%.6f' % v for v in logprobs))


if __name__ == '__main__':
    main()
