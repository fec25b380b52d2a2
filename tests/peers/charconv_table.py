"""Prints one conversion case per encoding number: '<number> <encoded hex> <utf-8 hex>'.

The encoded bytes come from Python's own codecs, so the library's conversions
can be checked against an independent implementation.
"""
import sys

SAMPLES = {
    1: ("gb18030", "中文测试，GB18030：€𠀀"),
    2: ("gbk", "中文测试，汉字"),
    3: ("big5", "中文測試，漢字"),
    4: ("shift_jis", "日本語テキスト、カタカナ"),
    5: ("euc_kr", "한국어 텍스트"),
    6: ("utf-8", "UTF-8 text: é中😀"),
}


def iso_sample(part):
    codec = "iso8859_%d" % part
    chars = []
    for b in range(0xA0, 0x100):
        try:
            chars.append(bytes([b]).decode(codec))
        except UnicodeDecodeError:
            pass
    return codec, "ISO " + "".join(chars)


def main():
    for number in range(1, 22):
        if number in SAMPLES:
            codec, text = SAMPLES[number]
        else:
            part = number - 6
            if part == 12:          # no such set
                continue
            codec, text = iso_sample(part)
        sys.stdout.write("%d %s %s\n" % (number, text.encode(codec).hex(), text.encode("utf-8").hex()))


if __name__ == "__main__":
    main()
