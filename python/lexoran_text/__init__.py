"""Free-text retrieval over lexoran's models: documents, ids and metadata kept beside the model,
searched by text with metadata filters, and saved with the model in one index file."""

from lexoran_text._hit import Hit
from lexoran_text._retriever import Retriever

__all__ = ["Hit", "Retriever"]
