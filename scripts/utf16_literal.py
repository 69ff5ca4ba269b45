"""The C++ char16_t literal of a text, for the generated tables."""


def utf16(text):
    units = []
    for ch in text:
        code = ord(ch)
        if code > 0xFFFF:
            code -= 0x10000
            units += [0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)]
        else:
            units.append(code)
    return 'u"' + ''.join('\\x%04x' % u for u in units) + '"'
