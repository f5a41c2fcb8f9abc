"""quorvel_engine: inference engine for ecological monitoring data.

The engine itself is the extension module quorvel_engine._quorvel_engine_core.
"""
