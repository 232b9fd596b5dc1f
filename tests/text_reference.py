"""The tokenizer's contract, exactly as the README states it."""

import re


def reference_tokenize(text, lowercase=True, stopwords=frozenset(), stemmer=None, min_length=1, max_length=None):
    words = re.findall(r"\w+", text.lower() if lowercase else text)
    words = [w for w in words if len(w) >= min_length and (max_length is None or len(w) <= max_length)]
    words = [w for w in words if w not in stopwords]
    return [stemmer(w) for w in words] if stemmer else words
